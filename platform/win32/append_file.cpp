// A handle opened with FILE_APPEND_DATA and without FILE_WRITE_DATA writes
// at the end of the file as one step. The C library's append mode instead
// seeks to the end and then writes, so two updaters sharing uplog.txt could
// both write at the end one of them saw, the later overwriting the other.
#include "platform/append_file.h"

#include <windows.h>

#include <vector>

namespace platform {

namespace {

// Reading is never done; the right to read is what LockFileEx asks of a
// handle. Without FILE_WRITE_DATA every write still goes to the end.
constexpr DWORD kAppendAccess = FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The turn is a lock on one byte far beyond any real end of the file: the
// file's own bytes stay unlocked, so a writer that takes no turn (the log,
// an older updater) is never refused.
constexpr DWORD kTurnOffsetHigh = 0x7FFFFFFF;
constexpr DWORD kTurnOffsetLow = 0;
constexpr DWORD kTurnLength = 1;

HANDLE AsHandle(AppendFile file) { return reinterpret_cast<HANDLE>(file); }

bool WriteWhole(HANDLE handle, const char* data, std::size_t length) {
    if (length > MAXDWORD) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(handle, data, static_cast<DWORD>(length), &written, nullptr);
    return ok && written == length;
}

// Waits for the turn. Where the file system has no locks the append goes
// ahead without: a missing header line is better than a missing row.
bool TakeTurn(HANDLE handle, OVERLAPPED& at) {
    ZeroMemory(&at, sizeof at);
    at.Offset = kTurnOffsetLow;
    at.OffsetHigh = kTurnOffsetHigh;
    return LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, kTurnLength, 0, &at) != FALSE;
}

}  // namespace

AppendFile AppendFileOpen(const char* path) {
    if (path == nullptr) return kNoAppendFile;
    HANDLE handle =
        CreateFileA(path, kAppendAccess, kShareMode, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle != INVALID_HANDLE_VALUE ? reinterpret_cast<AppendFile>(handle) : kNoAppendFile;
}

bool AppendFileWrite(AppendFile file, const char* data, std::size_t length) {
    if (file == kNoAppendFile) return false;
    return WriteWhole(AsHandle(file), data, length);
}

bool AppendFileWriteUnderHeader(AppendFile file, const char* header, std::size_t headerLength, const char* data,
                                std::size_t length) {
    if (file == kNoAppendFile) return false;
    HANDLE handle = AsHandle(file);
    OVERLAPPED turn;
    const bool locked = TakeTurn(handle, turn);
    LARGE_INTEGER size{};
    bool written = false;
    if (GetFileSizeEx(handle, &size)) {
        if (size.QuadPart == 0) {
            std::vector<char> both(header, header + headerLength);
            both.insert(both.end(), data, data + length);
            written = WriteWhole(handle, both.data(), both.size());
        } else {
            written = WriteWhole(handle, data, length);
        }
    }
    if (locked) UnlockFileEx(handle, 0, kTurnLength, 0, &turn);
    return written;
}

void AppendFileClose(AppendFile file) {
    if (file != kNoAppendFile) CloseHandle(AsHandle(file));
}

}  // namespace platform
