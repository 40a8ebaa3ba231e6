// How the instrument carries out each request of the protocol.
#include <cstdio>

#include "sim/protocol.h"
#include "sim/instrument.h"

namespace sim {
namespace {

// SET_BAUD accepts only this rate and refuses any other with STATUS_INVALID.
constexpr uint32_t kSwitchedBaud = 115200;
// A FILE_WRITE carrying more data bytes than this is refused with STATUS_INVALID.
constexpr size_t kMaxFileChunk = 256;
// Option memory is 4 bytes; reads and writes must fall inside it.
constexpr size_t kOptMemSize = 4;
// Room the instrument has for a file being downloaded.
constexpr size_t kMaxStagedFile = size_t{16} * 1024 * 1024;

struct CommandRow {
    uint32_t code;
    const char* name;
};
// Names codes for the request log and for CommandByName; a code missing here logs as UNKNOWN.
constexpr CommandRow kCommands[] = {
    {CMD_PING, "PING"},
    {CMD_WHO_ARE_YOU, "WHO_ARE_YOU"},
    {CMD_RESET, "RESET"},
    {CMD_FLASH_RECORD, "FLASH_RECORD"},
    {CMD_ERASE_FLASH, "ERASE_FLASH"},
    {CMD_FILE_WRITE, "FILE_WRITE"},
    {CMD_FILE_COMMIT, "FILE_COMMIT"},
    {CMD_FILE_SIZE, "FILE_SIZE"},
    {CMD_FILE_READ, "FILE_READ"},
    {CMD_FORMAT, "FORMAT"},
    {CMD_READ_OPT_MEM, "READ_OPT_MEM"},
    {CMD_WRITE_OPT_MEM, "WRITE_OPT_MEM"},
    {CMD_SET_DATE_TIME, "SET_DATE_TIME"},
    {CMD_UPDATE_STATE, "UPDATE_STATE"},
    {CMD_SET_BAUD, "SET_BAUD"},
};

// Formats into a 96-byte buffer, so longer text is cut. b defaults to 0, which lets a format that
// uses one value be called with one argument.
std::string Format(const char* format, uint32_t a, uint32_t b = 0) {
    char text[96];
    // cppcheck-suppress wrongPrintfScanfArgNum ; a format that uses only a leaves b unread, as C allows
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

// Two uppercase hex digits per byte: {0x0A, 0xFF} gives "0AFF".
std::string HexBytes(const uint8_t* p, size_t n) {
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02X", p[i]);
        out += two;
    }
    return out;
}

// A request in progress: the payload, the instrument's byte order for the
// numbers in it, the log line being written and the result.
struct Job {
    // Every member is a reference, so a Job is only valid during the ExecuteRequest call that
    // builds it.
    InstrumentState& state;
    const std::vector<uint8_t>& payload;
    std::string& line;
    CommandResult& result;

    // Reads a word in the instrument's byte order; callers first check the length with NeedLength
    // or NeedAtLeast.
    uint32_t Word(size_t offset) const { return ReadWord(payload.data() + offset, state.order); }
    void Note(const std::string& text) { line += " " + text; }
    // Only sets the status; DoEraseFlash and DoFlashRecord pass the status their flash call
    // returns straight through it.
    void Fail(uint32_t status) { result.status = status; }
    bool NeedLength(size_t exact) {
        if (payload.size() == exact) return true;
        Fail(STATUS_INVALID);
        return false;
    }
    bool NeedAtLeast(size_t least) {
        if (payload.size() >= least) return true;
        Fail(STATUS_INVALID);
        return false;
    }
    // Four-byte reply written in the instrument's byte order.
    void ReplyWord(uint32_t value) {
        result.payload.resize(4);
        WriteWord(result.payload.data(), value, state.order);
    }
};

// An override replaces the whole text; otherwise each present line becomes "key = value\r\n".
std::string IdentText(const InstrumentState& s) {
    if (!s.identOverride.empty()) return s.identOverride;
    std::string text;
    for (const IdentLine& line : s.ident)
        if (line.present) text += line.key + " = " + line.value + "\r\n";
    return text;
}

void DoWhoAreYou(Job& job) {
    std::string text = IdentText(job.state);
    // Cut to kMaxPayload so the reply fits in one frame.
    if (text.size() > static_cast<size_t>(kMaxPayload)) text.resize(kMaxPayload);
    job.result.payload.assign(text.begin(), text.end());
}

void DoEraseFlash(Job& job) {
    if (!job.NeedLength(4)) return;
    uint32_t address = job.Word(0);
    job.Note(Format("addr=0x%08X", address));
    job.Fail(EraseBlock(job.state, address));
}

void DoFlashRecord(Job& job) {
    if (!job.NeedAtLeast(4)) return;
    uint32_t address = job.Word(0);
    // The data bytes follow the 4-byte address and may number zero.
    size_t n = job.payload.size() - 4;
    job.Note(Format("addr=0x%08X bytes=%u", address, static_cast<uint32_t>(n)));
    job.Fail(ProgramRecord(job.state, address, job.payload.data() + 4, n));
}

// The appending instrument (SimConfig::appendChunks) puts a chunk where the
// bytes it holds end; the offset only tells a repeat of the latest chunk.
void AppendChunk(Job& job, uint32_t offset, size_t n) {
    InstrumentState& s = job.state;
    // A resend of the latest chunk is known by its offset alone. Example: chunks at offsets 0 (256
    // bytes) and 256 (100 bytes) leave latestChunkAt 256; a resend at offset 256 cuts staging back
    // to 256 and appends the 100 bytes again, giving 356.
    const bool repeat = !s.staging.empty() && offset == s.latestChunkOffset;
    if (repeat) {
        s.staging.resize(s.latestChunkAt);
    } else {
        // A mismatched offset is only noted as a violation; the chunk is still appended at the
        // end.
        if (offset != s.staging.size()) {
            s.violations.push_back(Format("file chunk at offset %u where the connection carried %u bytes", offset,
                                          static_cast<uint32_t>(s.staging.size())));
        }
        s.latestChunkOffset = offset;
        s.latestChunkAt = s.staging.size();
        // Any new chunk ends the match for a repeated commit.
        s.lastCommitValid = false;
    }
    // Measured from where this chunk starts, so a resend is checked like the first sending.
    if (s.latestChunkAt + n > kMaxStagedFile) return job.Fail(STATUS_COMMAND);
    s.staging.insert(s.staging.end(), job.payload.begin() + 4, job.payload.end());
}

void DoFileWrite(Job& job) {
    if (!job.NeedAtLeast(4)) return;
    uint32_t offset = job.Word(0);
    size_t n = job.payload.size() - 4;
    job.Note(Format("offset=%u bytes=%u", offset, static_cast<uint32_t>(n)));
    InstrumentState& s = job.state;
    // The size limit holds in append mode too, since it is checked before the branch.
    if (n > kMaxFileChunk) return job.Fail(STATUS_INVALID);
    if (s.appendChunks) return AppendChunk(job, offset, n);
    // Offset 0 starts a new file and drops whatever was staged.
    if (offset == 0) {
        s.staging.clear();
        s.lastCommitValid = false;
    }
    // Without holesAsZeros, a chunk past the end fails; with it, the resize below fills the gap
    // with zeros.
    if (offset > s.staging.size() && !s.holesAsZeros) {
        s.violations.push_back(Format("file chunk at offset %u leaves a gap after %u bytes", offset,
                                      static_cast<uint32_t>(s.staging.size())));
        return job.Fail(STATUS_COMMAND);
    }
    if (offset + n > kMaxStagedFile) return job.Fail(STATUS_COMMAND);
    // Only grows; a chunk that overlaps written bytes overwrites them in place.
    if (s.staging.size() < offset + n) s.staging.resize(offset + n);
    std::copy(job.payload.begin() + 4, job.payload.end(), s.staging.begin() + offset);
}

void DoFileCommit(Job& job) {
    // Needs the 4-byte length plus at least one byte of name.
    if (!job.NeedAtLeast(5)) return;
    uint32_t length = job.Word(0);
    std::string text(job.payload.begin() + 4, job.payload.end());
    job.Note(Format("size=%u", length) + " name=" + text);
    InstrumentState& s = job.state;
    char letter = 0;
    std::string name;
    if (!ParseFileName(text, &letter, &name)) return job.Fail(STATUS_INVALID);
    // A commit sent again after it succeeded finds staging empty and the same name and length, and
    // is accepted with no change.
    bool repeat = s.lastCommitValid && s.staging.empty() && s.lastCommitName == text &&
                  s.lastCommitLength == length;
    if (repeat) return;
    // Sets the staged size to the committed length, so the check below can only fail for a length
    // over the limit.
    if (s.holesAsZeros && length <= kMaxStagedFile) s.staging.resize(length);
    if (length != s.staging.size()) {
        s.violations.push_back(Format("commit of %u bytes after %u bytes were written", length,
                                      static_cast<uint32_t>(s.staging.size())) + " (" + text + ")");
        return job.Fail(STATUS_COMMAND);
    }
    (*DriveFor(s, letter))[name] = std::move(s.staging);
    // Clears what the move left behind, so staging is known to be empty, as the repeat check
    // needs.
    s.staging.clear();
    s.lastCommitValid = true;
    s.lastCommitName = text;
    s.lastCommitLength = length;
}

void DoFileSize(Job& job) {
    std::string text(job.payload.begin(), job.payload.end());
    job.Note("name=" + text);
    char letter = 0;
    std::string name;
    if (!ParseFileName(text, &letter, &name)) return job.Fail(STATUS_INVALID);
    // Remembered for the FILE_READ requests that follow, even when the file turns out to be
    // missing.
    job.state.readName = text;
    const Drive& drive = *DriveFor(job.state, letter);
    auto it = drive.find(name);
    if (it != drive.end()) return job.ReplyWord(static_cast<uint32_t>(it->second.size()));
    // How a missing file answers depends on the instrument's setting: size 0, 0xFFFFFFFF, or a
    // refusal.
    switch (job.state.missingFile) {
        case MissingFile::Zero: return job.ReplyWord(0);
        case MissingFile::MinusOne: return job.ReplyWord(0xFFFFFFFFu);
        case MissingFile::Refused: return job.Fail(STATUS_COMMAND);
    }
}

void DoFileRead(Job& job) {
    if (!job.NeedLength(8)) return;
    uint32_t offset = job.Word(0);
    uint32_t count = job.Word(4);
    job.Note(Format("offset=%u count=%u", offset, count));
    if (count > static_cast<uint32_t>(kMaxPayload)) return job.Fail(STATUS_INVALID);
    char letter = 0;
    std::string name;
    // In append mode, a read with no size query before it is only noted; it then fails just below.
    if (job.state.readName.empty() && job.state.appendChunks) {
        job.state.violations.push_back("file read before a size query on this connection");
    }
    // With no name from a FILE_SIZE, parsing fails and the read is refused with STATUS_COMMAND.
    if (!ParseFileName(job.state.readName, &letter, &name)) return job.Fail(STATUS_COMMAND);
    const Drive& drive = *DriveFor(job.state, letter);
    auto it = drive.find(name);
    if (it == drive.end()) return job.Fail(STATUS_COMMAND);
    const std::vector<uint8_t>& bytes = it->second;
    // Both ends are clamped to the file: with 1,000 bytes, offset 900 and count 256 return bytes
    // 900 to 1,000; an offset past the end returns nothing.
    size_t from = std::min<size_t>(offset, bytes.size());
    size_t to = std::min<size_t>(from + count, bytes.size());
    job.result.payload.assign(bytes.data() + from, bytes.data() + to);
}

void DoFormat(Job& job) {
    if (!job.NeedLength(1)) return;
    char letter = static_cast<char>(job.payload[0]);
    // A letter that cannot be printed is logged as '?'.
    job.Note(std::string("drive=") + (letter >= 0x20 && letter < 0x7F ? letter : '?'));
    Drive* drive = DriveFor(job.state, letter);
    if (drive == nullptr) return job.Fail(STATUS_INVALID);
    drive->clear();
    // Formatting clears the format-needed flag that StatusWord reports for that drive.
    if (letter == 'A' || letter == 'a') job.state.formatNeededA = false;
    if (letter == 'B' || letter == 'b') job.state.formatNeededB = false;
}

void DoReadOptMem(Job& job) {
    if (!job.NeedLength(8)) return;
    uint32_t address = job.Word(0);
    uint32_t count = job.Word(4);
    job.Note(Format("addr=%u count=%u", address, count));
    // Written as count > size - address, so no sum is formed that could wrap: address 2 with count
    // 3 gives 3 > 2, which is refused.
    if (address > kOptMemSize || count > kOptMemSize - address) return job.Fail(STATUS_INVALID);
    job.result.payload.assign(job.state.optMem + address, job.state.optMem + address + count);
}

void DoWriteOptMem(Job& job) {
    if (!job.NeedAtLeast(4)) return;
    uint32_t address = job.Word(0);
    size_t n = job.payload.size() - 4;
    job.Note(Format("addr=%u", address) + " bytes=" + HexBytes(job.payload.data() + 4, n));
    if (address > kOptMemSize || n > kOptMemSize - address) return job.Fail(STATUS_INVALID);
    std::copy(job.payload.begin() + 4, job.payload.end(), job.state.optMem + address);
}

void DoSetDateTime(Job& job) {
    if (!job.NeedLength(4)) return;
    job.state.clockSeconds = job.Word(0);
    job.state.clockSet = true;
    job.Note(Format("seconds=%u", job.state.clockSeconds));
}

void DoUpdateState(Job& job) {
    if (!job.NeedLength(4)) return;
    // Recorded as the bytes came, first byte most significant, whatever the
    // instrument's byte order: the host sends them as a byte string.
    uint32_t value = ReadWord(job.payload.data(), ByteOrder::Big);
    // Bytes 01 02 03 04 are recorded as 0x01020304 whatever the instrument's order.
    job.state.updateStates.push_back(value);
    job.Note("value=" + HexBytes(job.payload.data(), 4));
}

void DoSetBaud(Job& job) {
    if (!job.NeedLength(4)) return;
    uint32_t baud = job.Word(0);
    job.Note(Format("baud=%u", baud));
    if (baud != kSwitchedBaud) return job.Fail(STATUS_INVALID);
    // The reply goes out first; the switch to the new rate is asked for after it.
    job.result.after = AfterReply::SwitchTo115200;
}

// PING does nothing and succeeds; a code with no handler gets STATUS_UNSUPPORTED.
void Dispatch(uint32_t code, Job& job) {
    switch (code) {
        case CMD_PING: return;
        case CMD_WHO_ARE_YOU: return DoWhoAreYou(job);
        case CMD_RESET: job.result.after = AfterReply::Reset; return;
        case CMD_FLASH_RECORD: return DoFlashRecord(job);
        case CMD_ERASE_FLASH: return DoEraseFlash(job);
        case CMD_FILE_WRITE: return DoFileWrite(job);
        case CMD_FILE_COMMIT: return DoFileCommit(job);
        case CMD_FILE_SIZE: return DoFileSize(job);
        case CMD_FILE_READ: return DoFileRead(job);
        case CMD_FORMAT: return DoFormat(job);
        case CMD_READ_OPT_MEM: return DoReadOptMem(job);
        case CMD_WRITE_OPT_MEM: return DoWriteOptMem(job);
        case CMD_SET_DATE_TIME: return DoSetDateTime(job);
        case CMD_UPDATE_STATE: return DoUpdateState(job);
        case CMD_SET_BAUD: return DoSetBaud(job);
        default: job.Fail(STATUS_UNSUPPORTED);
    }
}

}  // namespace

const char* CommandName(uint32_t code) {
    for (const CommandRow& row : kCommands)
        if (row.code == code) return row.name;
    return "UNKNOWN";
}

bool CommandByName(const std::string& name, uint32_t* code) {
    // Takes "CMD_PING" or "PING", with the case exactly as in the table.
    std::string bare = name.rfind("CMD_", 0) == 0 ? name.substr(4) : name;
    for (const CommandRow& row : kCommands)
        if (bare == row.name) {
            *code = row.code;
            return true;
        }
    return false;
}

uint32_t StatusWord(const InstrumentState& s) {
    // The device code is kept to the mask's bits, with one flag bit for each state.
    return (s.deviceCode & kDeviceCodeMask) | (s.inApplication ? kStatusInApplication : 0) |
           (s.powerA ? kStatusPowerA : 0) | (s.powerB ? kStatusPowerB : 0) |
           (s.formatNeededA ? kStatusFormatNeededA : 0) | (s.formatNeededB ? kStatusFormatNeededB : 0);
}

CommandResult ExecuteRequest(InstrumentState& state, const WireRequest& request) {
    CommandResult result;
    // The command code is the upper 16 bits; the lower 16 are logged only when not zero.
    uint32_t code = request.commandWord >> 16;
    std::string line = std::string(CommandName(code)) + Format(" len=%u", static_cast<uint32_t>(request.payload.size()));
    if (request.commandWord & 0xFFFFu) line += Format(" word=0x%08X", request.commandWord);
    // PING is exempt from the byte-order check; any other request in the wrong order is noted as a
    // violation but still carried out.
    if (code != CMD_PING && request.order != state.order) {
        line += " foreign-order";
        state.violations.push_back(std::string(CommandName(code)) + " sent in the other byte order");
    }
    Job job{state, request.payload, line, result};
    // A bad payload checksum answers STATUS_CHECKSUM, and no handler runs.
    if (request.payloadChecksumBad)
        job.Fail(STATUS_CHECKSUM);
    else
        Dispatch(code, job);
    if (result.status != STATUS_DONE) line += Format(" status=%u", result.status);
    // Every request is logged, failed ones included, with its status when it is not STATUS_DONE.
    state.requests.push_back(line);
    return result;
}

}  // namespace sim
