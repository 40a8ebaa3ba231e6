// Files on the instrument's drives a: and b:, and formatting a drive.
#include "ops/files.h"

#include <cstring>

#include "report/console.h"
#include "link/exchange.h"
#include "ops/error_counters.h"

namespace {

constexpr uint32_t kFileWriteTimeoutMs = 3000;
constexpr unsigned kFileWriteTries = 3;
// The instrument writes the whole file to its flash drive before it answers
// a commit, so large files get a longer wait.
constexpr uint32_t kCommitSmallFileLimit = 32000;
constexpr uint32_t kCommitSmallTimeoutMs = 5000;
constexpr uint32_t kCommitLargeTimeoutMs = 10000;
constexpr unsigned kCommitTries = 3;
constexpr uint32_t kFileSizeTimeoutMs = 3000;
constexpr unsigned kFileSizeTries = 3;
constexpr uint32_t kFileReadTimeoutMs = 5000;
constexpr unsigned kFileReadTries = 3;
// Passes over one file when its connection keeps being lost meanwhile.
constexpr int kTransferStarts = 3;
// A format is never repeated: a second request would start it over.
constexpr uint32_t kFormatTimeoutMs = 120000;
constexpr unsigned kFormatTries = 1;

constexpr uint32_t kReadChunkSize = kMaxPayload;
constexpr uint32_t kFileHeaderSize = 4;
constexpr int kWordSize = 4;
constexpr char kDriveLetters[] = {'A', 'B'};

// Length of a file name that fits a request after a leading word, or -1.
int NameLength(const char* name) {
    std::size_t length = std::strlen(name);
    return length > static_cast<std::size_t>(kMaxPayload - kWordSize) ? -1 : static_cast<int>(length);
}

// The chunks of a file go out in the order of their offsets, all on one
// connection: the first chunk may open the link and starts the file on it,
// every later one continues what that connection holds.
int SendChunk(DeviceSession& session, uint32_t offset, const uint8_t* data, uint32_t count) {
    BeginRequest(session, CMD_FILE_WRITE, kWordSize + static_cast<int>(count));
    session.tiedToLink = offset > 0;
    PutLinkWord(session.txPacket.payload, offset, session.swapBytes);
    std::memcpy(session.txPacket.payload + kWordSize, data, count);
    return Transmit(session, kFileWriteTimeoutMs, kFileWriteTries);
}

int SendCommit(DeviceSession& session, const char* name, int nameLength, uint32_t fileLength) {
    BeginRequest(session, CMD_FILE_COMMIT, kWordSize + nameLength);
    // Stores what this connection carried: never sent on another.
    session.tiedToLink = true;
    PutLinkWord(session.txPacket.payload, fileLength, session.swapBytes);
    std::memcpy(session.txPacket.payload + kWordSize, name, static_cast<std::size_t>(nameLength));
    return Transmit(session, CommitTimeoutMs(fileLength), kCommitTries);
}

struct FileToSend {
    const char* name;
    int nameLength;
    const uint8_t* data;
    uint32_t length;
    const char* label;
};

// How one pass over a file ended. Relinked: the connection that held the
// chunks so far was lost, and the instrument may have forgotten them.
enum class Pass { Sent, Failed, Relinked };

Pass PassEnd(const DeviceSession& session) {
    return session.lastOutcome == ExchangeOutcome::LinkLost ? Pass::Relinked : Pass::Failed;
}

// An instrument may tie a transfer to its connection and forget the chunks
// it held when a new one is made: the exchange then sends no later chunk
// and no commit on the new connection, and the file goes again from
// offset 0.
Pass SendFileOnce(DeviceSession& session, const FileToSend& file) {
    uint32_t offset = 0;
    uint32_t remaining = file.length;
    while (remaining > 0) {
        uint32_t chunk = remaining < kWriteChunkSize ? remaining : kWriteChunkSize;
        if (!SendChunk(session, offset, file.data + offset, chunk)) return PassEnd(session);
        offset += chunk;
        remaining -= chunk;
        StatusPrint("%s %05d Errors:%d", file.label, static_cast<int>(remaining), ErrorCount(session));
    }
    return SendCommit(session, file.name, file.nameLength, file.length) ? Pass::Sent : PassEnd(session);
}

// The exchange that just failed, as a FileAnswer.
int FailedAnswer(const DeviceSession& session) {
    switch (session.lastOutcome) {
    case ExchangeOutcome::Refused:
        return FILE_REFUSED;
    case ExchangeOutcome::LinkLost:
        return FILE_LINK_LOST;
    case ExchangeOutcome::Answered:
    case ExchangeOutcome::Lost:
        break;
    }
    return FILE_UNANSWERED;
}

// Payload bytes of the last reply, never more than the payload area.
uint32_t ReplyLength(const DeviceSession& session) {
    int32_t length = session.rxPacket.header.payloadLength;
    if (length <= 0) {
        return 0;
    }
    return length > kMaxPayload ? static_cast<uint32_t>(kMaxPayload) : static_cast<uint32_t>(length);
}

}  // namespace

uint32_t CommitTimeoutMs(uint32_t fileLength) {
    return fileLength <= kCommitSmallFileLimit ? kCommitSmallTimeoutMs : kCommitLargeTimeoutMs;
}

int DownloadFile(DeviceSession& session, const char* name, const uint8_t* data, uint32_t length,
                 const char* label) {
    ClearErrorCounters(session);
    int nameLength = NameLength(name);
    if (nameLength < 0) {
        SetLastError(session, "File Name Too Long");
        LogPrint("ERROR: %s: DownloadFile: %s          \n", name, session.lastError);
        return 0;
    }
    const FileToSend file{name, nameLength, data, length, label};
    Pass pass = SendFileOnce(session, file);
    for (int start = 1; pass == Pass::Relinked && start < kTransferStarts; ++start) {
        LogPrint("%s: DownloadFile: Link Opened Again, Sending the File From Its Start          \n", name);
        pass = SendFileOnce(session, file);
    }
    if (pass == Pass::Relinked) SetLastError(session, "Connection Lost During Every Transfer");
    if (pass != Pass::Sent) {
        LogPrint("ERROR: %s: DownloadFile: %s          \n", name, session.lastError);
        return 0;
    }
    LogPrint("%s Done Ec:%d Ee:%d Ei:%d Es:%d Eu:%d\n", label, session.Ec, session.Ee, session.Ei,
             session.Es, session.Eu);
    SetLastError(session, "(saved)");
    return 1;
}

int ReadFileSize(DeviceSession& session, const char* name, int32_t& size) {
    size = 0;
    int nameLength = NameLength(name);
    if (nameLength < 0) {
        SetLastError(session, "File Name Too Long");
        return FILE_UNANSWERED;
    }
    BeginRequest(session, CMD_FILE_SIZE, nameLength);
    std::memcpy(session.txPacket.payload, name, static_cast<std::size_t>(nameLength));
    if (!Transmit(session, kFileSizeTimeoutMs, kFileSizeTries)) return FailedAnswer(session);
    // Without its size word the reply does not say that the file is absent.
    if (ReplyLength(session) < static_cast<uint32_t>(kWordSize)) {
        SetLastError(session, "Reply Too Short");
        return FILE_UNANSWERED;
    }
    size = static_cast<int32_t>(GetLinkWord(session.rxPacket.payload, session.swapBytes));
    return FILE_ANSWERED;
}

int32_t QueryFileSize(DeviceSession& session, const char* name) {
    int32_t size = 0;
    ReadFileSize(session, name, size);
    return size;
}

int ReadFileHeaderAnswer(DeviceSession& session, uint8_t destination[4]) {
    uint8_t header[kFileHeaderSize] = {};
    uint32_t offset = 0;
    while (offset < kFileHeaderSize) {
        uint32_t wanted = kFileHeaderSize - offset;
        uint32_t chunk = wanted < kReadChunkSize ? wanted : kReadChunkSize;
        BeginRequest(session, CMD_FILE_READ, 2 * kWordSize);
        PutLinkWord(session.txPacket.payload, offset, session.swapBytes);
        PutLinkWord(session.txPacket.payload + kWordSize, chunk, session.swapBytes);
        // Reads the file the size query named on this connection.
        session.tiedToLink = true;
        if (!Transmit(session, kFileReadTimeoutMs, kFileReadTries)) return FailedAnswer(session);
        // Bytes the instrument did not send stay zero.
        uint32_t got = ReplyLength(session);
        std::memcpy(header + offset, session.rxPacket.payload, got < chunk ? got : chunk);
        offset += chunk;
    }
    std::memcpy(destination, header, kFileHeaderSize);
    return FILE_ANSWERED;
}

int ReadFileHeader(DeviceSession& session, uint8_t destination[4]) {
    return ReadFileHeaderAnswer(session, destination) == FILE_ANSWERED ? 1 : 0;
}

int Format(DeviceSession& session, int drive) {
    if (drive != kDriveA && drive != kDriveB) {
        LogPrint("ERROR: Format: Invalid Drive to Format: %d\n", drive);
        return 0;
    }
    char letter = kDriveLetters[drive];
    StatusPrint("Formatting Drive %c", letter);
    BeginRequest(session, CMD_FORMAT, 1);
    session.txPacket.payload[0] = static_cast<uint8_t>(letter);
    if (!Transmit(session, kFormatTimeoutMs, kFormatTries)) {
        LogPrint("ERROR: Format: Drive %c: %s\n", letter, session.lastError);
        return 0;
    }
    LogPrint("Drive %c Formatted\n", letter);
    return 1;
}
