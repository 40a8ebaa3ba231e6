// O_APPEND makes the kernel move to the end and write as one step, so
// messages of processes sharing the file interleave only as whole writes.
#include "platform/append_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask

}  // namespace

AppendFile AppendFileOpen(const char* path, bool* created) {
    if (created != nullptr) *created = false;
    if (path == nullptr) return kNoAppendFile;
    int fd = open(path, kAppendFlags | O_CREAT | O_EXCL, kNewFileMode);
    if (fd >= 0) {
        if (created != nullptr) *created = true;
        return fd;
    }
    if (errno != EEXIST) return kNoAppendFile;
    fd = open(path, kAppendFlags | O_CREAT, kNewFileMode);
    // cppcheck-suppress resourceLeak ; the open descriptor is the handle returned, AppendFileClose closes it
    return fd >= 0 ? fd : kNoAppendFile;
}

bool AppendFileWrite(AppendFile file, const char* data, std::size_t length) {
    if (file == kNoAppendFile) return false;
    for (;;) {
        const ssize_t written = write(static_cast<int>(file), data, length);
        if (written < 0 && errno == EINTR) continue;
        return written >= 0 && static_cast<std::size_t>(written) == length;
    }
}

void AppendFileClose(AppendFile file) {
    if (file != kNoAppendFile) close(static_cast<int>(file));
}

}  // namespace platform
