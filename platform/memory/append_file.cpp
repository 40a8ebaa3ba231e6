// Appending files for the in-memory layer: real files in the working folder
// (the tests run in a scratch folder), through the C library, since no
// second process shares them here.
#include "platform/append_file.h"

#include <cstdio>

namespace platform {

namespace {

std::FILE* AsStream(AppendFile file) { return reinterpret_cast<std::FILE*>(file); }

bool WriteWhole(std::FILE* stream, const char* data, std::size_t length) {
    return std::fwrite(data, 1, length, stream) == length;
}

}  // namespace

AppendFile AppendFileOpen(const char* path) {
    if (path == nullptr) return kNoAppendFile;
    std::FILE* stream = std::fopen(path, "ab");
    return stream != nullptr ? reinterpret_cast<AppendFile>(stream) : kNoAppendFile;
}

bool AppendFileWrite(AppendFile file, const char* data, std::size_t length) {
    if (file == kNoAppendFile) return false;
    const bool whole = WriteWhole(AsStream(file), data, length);
    return std::fflush(AsStream(file)) == 0 && whole;
}

bool AppendFileWriteUnderHeader(AppendFile file, const char* header, std::size_t headerLength, const char* data,
                                std::size_t length) {
    if (file == kNoAppendFile) return false;
    std::FILE* stream = AsStream(file);
    if (std::fseek(stream, 0, SEEK_END) != 0) return false;
    const long size = std::ftell(stream);
    if (size < 0) return false;
    const bool headed = size > 0 || WriteWhole(stream, header, headerLength);
    return AppendFileWrite(file, data, length) && headed;
}

void AppendFileClose(AppendFile file) {
    if (file != kNoAppendFile) std::fclose(AsStream(file));
}

}  // namespace platform
