// A handle opened with FILE_APPEND_DATA and without FILE_WRITE_DATA writes
// at the end of the file as one step. The C library's append mode instead
// seeks to the end and then writes, so two updaters sharing uplog.txt could
// both write at the end one of them saw, the later overwriting the other.
#include "platform/append_file.h"

#include <windows.h>

namespace platform {

namespace {

constexpr DWORD kAppendAccess = FILE_APPEND_DATA | SYNCHRONIZE;
constexpr DWORD kShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE OpenForAppend(const char* path, DWORD disposition) {
    return CreateFileA(path, kAppendAccess, kShareMode, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

AppendFile AppendFileOpen(const char* path, bool* created) {
    if (created != nullptr) *created = false;
    if (path == nullptr) return kNoAppendFile;
    HANDLE handle = OpenForAppend(path, CREATE_NEW);
    if (handle != INVALID_HANDLE_VALUE) {
        if (created != nullptr) *created = true;
        return reinterpret_cast<AppendFile>(handle);
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return kNoAppendFile;
    handle = OpenForAppend(path, OPEN_ALWAYS);
    return handle != INVALID_HANDLE_VALUE ? reinterpret_cast<AppendFile>(handle) : kNoAppendFile;
}

bool AppendFileWrite(AppendFile file, const char* data, std::size_t length) {
    if (file == kNoAppendFile || length > MAXDWORD) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(reinterpret_cast<HANDLE>(file), data, static_cast<DWORD>(length), &written, nullptr);
    return ok && written == length;
}

void AppendFileClose(AppendFile file) {
    if (file != kNoAppendFile) CloseHandle(reinterpret_cast<HANDLE>(file));
}

}  // namespace platform
