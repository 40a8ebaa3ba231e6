// Appending files for the in-memory layer: real files in the working folder
// (the tests run in a scratch folder), through the C library, since no
// second process shares them here.
#include "platform/append_file.h"

#include <cstdio>

namespace platform {

namespace {

std::FILE* AsStream(AppendFile file) { return reinterpret_cast<std::FILE*>(file); }

}  // namespace

AppendFile AppendFileOpen(const char* path, bool* created) {
    if (created != nullptr) *created = false;
    if (path == nullptr) return kNoAppendFile;
    std::FILE* existing = std::fopen(path, "rb");
    if (existing != nullptr) std::fclose(existing);
    std::FILE* stream = std::fopen(path, "ab");
    if (stream == nullptr) return kNoAppendFile;
    if (created != nullptr) *created = existing == nullptr;
    return reinterpret_cast<AppendFile>(stream);
}

bool AppendFileWrite(AppendFile file, const char* data, std::size_t length) {
    if (file == kNoAppendFile) return false;
    const bool whole = std::fwrite(data, 1, length, AsStream(file)) == length;
    return std::fflush(AsStream(file)) == 0 && whole;
}

void AppendFileClose(AppendFile file) {
    if (file != kNoAppendFile) std::fclose(AsStream(file));
}

}  // namespace platform
