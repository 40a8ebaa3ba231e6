// Drives a: and b: of the instrument, and their mirror in host folders.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "sim/instrument.h"

namespace sim {
namespace {

// The instrument's file system keeps short names; longer ones are refused.
constexpr size_t kMaxFileName = 63;
// A file larger than this cannot be on the instrument's drives.
constexpr uintmax_t kMaxPreloadBytes = uintmax_t{16} * 1024 * 1024;

bool PlainName(const std::string& name) {
    if (name.empty() || name.size() > kMaxFileName || name == "." || name == "..") return false;
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == ':') return false;
    return true;
}

}  // namespace

bool ParseFileName(const std::string& text, char* drive, std::string* name) {
    // Needs a drive letter, a colon and at least one name character: "A:log.txt" gives drive 'a'
    // and the name "log.txt".
    if (text.size() < 3 || text[1] != ':') return false;
    char letter = text[0];
    if (letter == 'A') letter = 'a';
    if (letter == 'B') letter = 'b';
    if (letter != 'a' && letter != 'b') return false;
    std::string rest = text.substr(2);
    if (!PlainName(rest)) return false;
    *drive = letter;
    *name = rest;
    return true;
}

// Returns null for any letter other than a or b; callers that have parsed the name first always
// get a drive.
Drive* DriveFor(InstrumentState& state, char drive) {
    if (drive == 'a' || drive == 'A') return &state.driveA;
    if (drive == 'b' || drive == 'B') return &state.driveB;
    return nullptr;
}

// Skips entries that are not regular files. The first name that is not allowed, file that is too
// large or read that fails stops the load with a message, and files already read stay in the
// drive. A file overwrites an entry of the same name.
bool LoadDrive(const std::string& folder, Drive& drive, std::string* error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        *error = "cannot read drive folder " + folder + ": " + ec.message();
        return false;
    }
    for (const fs::directory_entry& entry : it) {
        if (!entry.is_regular_file(ec)) continue;
        std::string name = entry.path().filename().string();
        if (!PlainName(name)) {
            *error = "file name not allowed on a drive: " + name;
            return false;
        }
        if (entry.file_size(ec) > kMaxPreloadBytes) {
            *error = "file too large for a drive: " + name;
            return false;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Reaching end of file is the normal finish; any other failure counts as a read error.
        if (!in.good() && !in.eof()) {
            *error = "cannot read " + entry.path().string();
            return false;
        }
        drive[name] = std::move(bytes);
    }
    return true;
}

// Writes each file afresh, truncating what was there, and stops at the first failed write. Host
// files that are not on the drive are left in place.
bool SaveDrive(const std::string& folder, const Drive& drive) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return false;
    for (const auto& [name, bytes] : drive) {
        std::ofstream out(fs::path(folder) / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out) return false;
    }
    return true;
}

}  // namespace sim
