// O_APPEND makes the kernel move to the end and write as one step, so
// messages of processes sharing the file interleave only as whole writes.
#include "platform/append_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kAppendFlags = O_WRONLY | O_APPEND | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;  // narrowed by the user's umask

// A write lock on the whole file, waited for; another updater holds it only
// for the one append. Where the file system has no locks the append goes
// ahead without: a missing header line is better than a missing row.
void TakeTurn(int fd, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // to the end, however far it grows
    while (fcntl(fd, F_SETLKW, &lock) != 0 && errno == EINTR) {
    }
}

// One writev: with O_APPEND the kernel places both pieces together at the end.
bool WriteAll(int fd, const iovec* pieces, int count, std::size_t total) {
    for (;;) {
        const ssize_t written = writev(fd, pieces, count);
        if (written < 0 && errno == EINTR) continue;
        return written >= 0 && static_cast<std::size_t>(written) == total;
    }
}

}  // namespace

AppendFile AppendFileOpen(const char* path) {
    if (path == nullptr) return kNoAppendFile;
    const int fd = open(path, kAppendFlags | O_CREAT, kNewFileMode);
    // cppcheck-suppress resourceLeak ; the open descriptor is the handle returned, AppendFileClose closes it
    return fd >= 0 ? fd : kNoAppendFile;
}

bool AppendFileWrite(AppendFile file, const char* data, std::size_t length) {
    if (file == kNoAppendFile) return false;
    const iovec piece{const_cast<char*>(data), length};
    return WriteAll(static_cast<int>(file), &piece, 1, length);
}

bool AppendFileWriteUnderHeader(AppendFile file, const char* header, std::size_t headerLength, const char* data,
                                std::size_t length) {
    if (file == kNoAppendFile) return false;
    const int fd = static_cast<int>(file);
    TakeTurn(fd, F_WRLCK);
    struct stat seen {};
    bool written = false;
    if (fstat(fd, &seen) == 0) {
        const iovec pieces[2] = {{const_cast<char*>(header), headerLength}, {const_cast<char*>(data), length}};
        written = seen.st_size == 0 ? WriteAll(fd, pieces, 2, headerLength + length)
                                    : WriteAll(fd, pieces + 1, 1, length);
    }
    TakeTurn(fd, F_UNLCK);
    return written;
}

void AppendFileClose(AppendFile file) {
    if (file != kNoAppendFile) close(static_cast<int>(file));
}

}  // namespace platform
