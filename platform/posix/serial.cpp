// COM ports on POSIX: a tty device behind "COMn", given the Windows call
// semantics the link code was written against (exclusive open, DCB-like
// state, COMMTIMEOUTS-like read and write timing).
#include "platform/serial.h"

#include "platform/clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#if defined(__linux__)
#include <linux/serial.h>
#endif

#include <algorithm>
#include <cctype>
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

constexpr int kMinPort = 1;
constexpr int kOnBoardPorts = 8;
// More than the updater ever holds (one port), room for tests holding two.
constexpr int kMaxOpenPorts = 16;
constexpr int kParityOdd = 1;
constexpr int kParityEven = 2;
constexpr uint8_t kTwoStopBits = 2;

// Per-port timeouts, which a tty does not keep for us.
struct PortSlot {
    int fd = -1;
    SerialTimeouts timeouts;
};
PortSlot openPorts[kMaxOpenPorts];

PortSlot* FindSlot(SerialHandle h) {
    if (h < 0) return nullptr;
    for (PortSlot& slot : openPorts) {
        if (slot.fd == h) return &slot;
    }
    return nullptr;
}

PortSlot* FreeSlot() {
    for (PortSlot& slot : openPorts) {
        if (slot.fd < 0) return &slot;
    }
    return nullptr;
}

struct SpeedEntry {
    uint32_t baud;
    speed_t code;
};
// The instrument only ever talks at these speeds; anything else is refused
// rather than silently rounded by the driver.
constexpr SpeedEntry kSpeeds[] = {{38400, B38400}, {57600, B57600}, {115200, B115200}};

bool SpeedCode(uint32_t baud, speed_t& code) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.baud == baud) {
            code = e.code;
            return true;
        }
    }
    return false;
}

uint32_t SpeedBaud(speed_t code) {
    for (const SpeedEntry& e : kSpeeds) {
        if (e.code == code) return e.baud;
    }
    return 0;
}

const char* ConfiguredPath(int portNumber) {
    char variable[16];
    std::snprintf(variable, sizeof variable, "QSA_COM%d", portNumber);
    return std::getenv(variable);
}

// The folder where the adapters' device nodes appear; tests point it at a
// folder of their own (empty: no adapters at all).
const char* DeviceFolder() {
    const char* folder = std::getenv("QSA_DEV_DIR");
    return folder ? folder : "/dev";
}

// The number after prefix in name ("ttyUSB12" -> 12), or -1.
long TrailingNumber(const char* name, const char* prefix) {
    const size_t length = std::strlen(prefix);
    if (std::strncmp(name, prefix, length) != 0 || name[length] == '\0') return -1;
    char* end = nullptr;
    const long number = std::strtol(name + length, &end, 10);
    return (*end == '\0' && number >= 0 && std::isdigit(static_cast<unsigned char>(name[length]))) ? number : -1;
}

// The nodes of one adapter family, in the order the kernel numbered them.
void AddAdapters(const char* folder, const char* prefix, std::vector<std::string>& paths) {
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = opendir(folder)) {
        // cppcheck-suppress readdirCalled ; one thread reads its own DIR stream; glibc deprecates readdir_r
        while (const dirent* entry = readdir(dir)) {
            const long number = TrailingNumber(entry->d_name, prefix);
            if (number >= 0) found.emplace_back(number, std::string(folder) + "/" + entry->d_name);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    for (auto& item : found) paths.push_back(std::move(item.second));
}

// The device a path ends at, through links such as /dev/serial/by-id/...;
// the path itself when it does not resolve.
std::string Canonical(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? std::string(resolved) : std::string(path);
}

bool NamedByAVariable(const std::string& adapter) {
    const std::string device = Canonical(adapter.c_str());
    for (int n = 1; n <= kHighestSerialPort; ++n) {
        const char* configured = ConfiguredPath(n);
        if (configured && configured[0] != '\0' && Canonical(configured) == device) return true;
    }
    return false;
}

// The device behind every COMn ("" where there is none). QSA_COMn names it
// when set (empty: no such port). Otherwise COM1 to COM8 are the on-board
// UARTs, as they always were, and the USB adapters (ttyUSB, then ttyACM)
// take the free numbers from COM9 up, in the order the kernel numbered
// them, unless a variable already names them.
void MapPorts(std::string (&paths)[kHighestSerialPort + 1]) {
    const char* folder = DeviceFolder();
    std::vector<std::string> adapters;
    if (folder[0] != '\0') {
        AddAdapters(folder, "ttyUSB", adapters);
        AddAdapters(folder, "ttyACM", adapters);
    }
    size_t next = 0;
    for (int n = 1; n <= kHighestSerialPort; ++n) {
        const char* configured = ConfiguredPath(n);
        if (configured) {
            paths[n] = configured;
        } else if (n <= kOnBoardPorts) {
            paths[n] = "/dev/ttyS" + std::to_string(n - 1);
        } else {
            while (next < adapters.size() && NamedByAVariable(adapters[next])) ++next;
            paths[n] = next < adapters.size() ? adapters[next++] : std::string();
        }
    }
}

OpenFailure lastFailure = OpenFailure::None;
int lastErrno = 0;

SerialHandle FailOpen(OpenFailure failure, int error) {
    lastFailure = failure;
    lastErrno = error;
    errno = error;
    return kInvalidSerial;
}

// What a failed open(2) means for the technician. A tty node without a UART
// behind it answers EIO: that port does not exist either.
OpenFailure ClassifyOpenError(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case EIO: return OpenFailure::Missing;
    case EBUSY: return OpenFailure::InUse;
    default: return OpenFailure::Other;
    }
}

// USB adapters otherwise hold short reads back for their latency timer,
// which would cost every exchange 16 ms. Drivers without the request are
// fine as they are.
void AskForLowLatency(int fd) {
#if defined(__linux__)
    serial_struct info{};
    if (ioctl(fd, TIOCGSERIAL, &info) == 0) {
        info.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &info);
    }
#else
    (void)fd;
#endif
}

void SetModemLine(int fd, int line, uint8_t control) {
    // A pty has no modem lines; failing to raise them is no reason to
    // refuse the port.
    int bits = line;
    ioctl(fd, control == kLineControlEnable ? TIOCMBIS : TIOCMBIC, &bits);
}

// Waits until fd is readable or writable (events) for at most ms; -1 waits
// without limit.
bool WaitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, ms);
        if (r >= 0) return r > 0;
        if (errno != EINTR) return false;
    }
}

// Milliseconds left before deadline, or -1 for "no limit".
int MsUntil(bool limited, uint32_t deadline) {
    if (!limited) return -1;
    uint32_t now = TickCount();
    int32_t left = static_cast<int32_t>(deadline - now);
    return left > 0 ? left : 0;
}

// One read(2) on a non-blocking fd: true with *count (possibly 0) or false
// on a real error (device gone, hang-up). With VMIN and VTIME both 0 a tty
// answers "nothing yet" with 0 rather than EAGAIN.
bool ReadSome(int fd, uint8_t* buffer, uint32_t maxBytes, uint32_t* count) {
    ssize_t r = read(fd, buffer, maxBytes);
    *count = r > 0 ? static_cast<uint32_t>(r) : 0;
    return r >= 0 || errno == EAGAIN || errno == EINTR;
}

bool ReturnsAtOnce(const SerialTimeouts& t) {
    return t.readInterval == kMaxDword && t.readTotalMultiplier == 0 && t.readTotalConstant == 0;
}

bool WaitsForFirstByte(const SerialTimeouts& t) {
    return t.readInterval == kMaxDword && t.readTotalMultiplier == kMaxDword && t.readTotalConstant != 0 &&
           t.readTotalConstant != kMaxDword;
}

}  // namespace

void ListSerialPorts(PortKind (&kinds)[kHighestSerialPort + 1]) {
    std::string paths[kHighestSerialPort + 1];
    MapPorts(paths);
    kinds[0] = PortKind::Absent;
    struct stat st{};
    for (int n = 1; n <= kHighestSerialPort; ++n) {
        kinds[n] = !paths[n].empty() && stat(paths[n].c_str(), &st) == 0 ? PortKind::Present : PortKind::Absent;
    }
}

SerialHandle SerialOpen(int portNumber) {
    if (portNumber < kMinPort || portNumber > kHighestSerialPort) return FailOpen(OpenFailure::Missing, ENOENT);
    std::string paths[kHighestSerialPort + 1];
    MapPorts(paths);
    const std::string& path = paths[portNumber];
    if (path.empty()) return FailOpen(OpenFailure::Missing, ENOENT);
    PortSlot* slot = FreeSlot();
    if (!slot) return FailOpen(OpenFailure::Other, EMFILE);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FailOpen(ClassifyOpenError(errno), errno);
    // Share mode 0 on Windows: nobody else may have the port. The advisory
    // lock also holds against privileged openers that TIOCEXCL lets through.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return FailOpen(OpenFailure::InUse, EBUSY);
    }
    ioctl(fd, TIOCEXCL);
    AskForLowLatency(fd);
    slot->fd = fd;
    slot->timeouts = SerialTimeouts{};
    lastFailure = OpenFailure::None;
    lastErrno = 0;
    return fd;
}

OpenFailure LastOpenFailure(char (&reason)[kOpenReasonSize]) {
    std::snprintf(reason, sizeof reason, "%s", lastFailure == OpenFailure::None ? "" : std::strerror(lastErrno));
    return lastFailure;
}

bool SerialGetState(SerialHandle h, SerialState& state) {
    PortSlot* slot = FindSlot(h);
    termios t{};
    if (!slot || tcgetattr(slot->fd, &t) != 0) return false;
    state = SerialState{};
    state.baudRate = SpeedBaud(cfgetospeed(&t));
    switch (t.c_cflag & CSIZE) {
        case CS5: state.byteSize = 5; break;
        case CS6: state.byteSize = 6; break;
        case CS7: state.byteSize = 7; break;
        default: state.byteSize = 8; break;
    }
    state.parity = (t.c_cflag & PARENB) ? ((t.c_cflag & PARODD) ? kParityOdd : kParityEven) : kNoParity;
    state.stopBits = (t.c_cflag & CSTOPB) ? kTwoStopBits : kOneStopBit;
    state.binary = true;
    state.parityCheck = (t.c_iflag & INPCK) != 0;
    state.outxCtsFlow = (t.c_cflag & CRTSCTS) != 0;
    state.outX = (t.c_iflag & IXON) != 0;
    state.inX = (t.c_iflag & IXOFF) != 0;
    int lines = 0;
    if (ioctl(slot->fd, TIOCMGET, &lines) == 0) {
        state.dtrControl = (lines & TIOCM_DTR) ? kLineControlEnable : kLineControlDisable;
        state.rtsControl = (lines & TIOCM_RTS) ? kLineControlEnable : kLineControlDisable;
    }
    return true;
}

bool SerialSetState(SerialHandle h, const SerialState& state) {
    PortSlot* slot = FindSlot(h);
    speed_t speed;
    if (!slot || !SpeedCode(state.baudRate, speed) || state.byteSize < 5 || state.byteSize > 8) {
        errno = EINVAL;
        return false;
    }
    termios t{};
    if (tcgetattr(slot->fd, &t) != 0) return false;
    // Raw binary: no line editing, no echo, no signals, no translation of
    // carriage returns or line feeds in either direction.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= kSizes[state.byteSize - 5];
    if (state.parity == kParityOdd) t.c_cflag |= PARENB | PARODD;
    if (state.parity == kParityEven) t.c_cflag |= PARENB;
    if (state.stopBits == kTwoStopBits) t.c_cflag |= CSTOPB;
    if (state.parityCheck) t.c_iflag |= INPCK;
    if (state.outxCtsFlow) t.c_cflag |= CRTSCTS;
    if (state.outX) t.c_iflag |= IXON;
    if (state.inX) t.c_iflag |= IXOFF;
    // Reads are timed by SerialRead with poll(2), never by the line
    // discipline.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return false;
    if (tcsetattr(slot->fd, TCSANOW, &t) != 0) return false;
    SetModemLine(slot->fd, TIOCM_DTR, state.dtrControl);
    SetModemLine(slot->fd, TIOCM_RTS, state.rtsControl);
    return true;
}

bool SerialGetTimeouts(SerialHandle h, SerialTimeouts& timeouts) {
    PortSlot* slot = FindSlot(h);
    if (!slot) return false;
    timeouts = slot->timeouts;
    return true;
}

bool SerialSetTimeouts(SerialHandle h, const SerialTimeouts& timeouts) {
    PortSlot* slot = FindSlot(h);
    if (!slot) return false;
    slot->timeouts = timeouts;
    return true;
}

bool SerialPurge(SerialHandle h) {
    PortSlot* slot = FindSlot(h);
    return slot && tcflush(slot->fd, TCIOFLUSH) == 0;
}

bool SerialRead(SerialHandle h, void* buffer, uint32_t maxBytes, uint32_t* got) {
    *got = 0;
    PortSlot* slot = FindSlot(h);
    if (!slot || !buffer) return false;
    if (maxBytes == 0) return true;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    const SerialTimeouts& t = slot->timeouts;
    if (ReturnsAtOnce(t)) return ReadSome(slot->fd, out, maxBytes, got);
    if (WaitsForFirstByte(t)) {
        if (!WaitFor(slot->fd, POLLIN, static_cast<int>(t.readTotalConstant))) return true;
        return ReadSome(slot->fd, out, maxBytes, got);
    }
    // General case: a total limit (multiplier * bytes + constant, none when
    // both are 0) and an interval limit between bytes once the first is in.
    uint64_t total = static_cast<uint64_t>(t.readTotalMultiplier) * maxBytes + t.readTotalConstant;
    bool limited = total != 0;
    uint32_t deadline = TickCount() + static_cast<uint32_t>(total > INT32_MAX ? INT32_MAX : total);
    bool useInterval = t.readInterval != 0 && t.readInterval != kMaxDword;
    while (*got < maxBytes) {
        int wait = MsUntil(limited, deadline);
        if (*got > 0 && useInterval && (wait < 0 || wait > static_cast<int>(t.readInterval))) {
            wait = static_cast<int>(t.readInterval);
        }
        if (wait == 0 || !WaitFor(slot->fd, POLLIN, wait)) return true;
        uint32_t count = 0;
        if (!ReadSome(slot->fd, out + *got, maxBytes - *got, &count)) return false;
        *got += count;
    }
    return true;
}

bool SerialWrite(SerialHandle h, const void* data, uint32_t length, uint32_t* written) {
    *written = 0;
    PortSlot* slot = FindSlot(h);
    if (!slot || (!data && length != 0)) return false;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const SerialTimeouts& t = slot->timeouts;
    uint64_t total = static_cast<uint64_t>(t.writeTotalMultiplier) * length + t.writeTotalConstant;
    bool limited = total != 0;
    uint32_t deadline = TickCount() + static_cast<uint32_t>(total > INT32_MAX ? INT32_MAX : total);
    while (*written < length) {
        ssize_t w = write(slot->fd, in + *written, length - *written);
        if (w > 0) {
            *written += static_cast<uint32_t>(w);
            continue;
        }
        if (w < 0 && errno != EAGAIN && errno != EINTR) return false;
        int wait = MsUntil(limited, deadline);
        if (wait == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        WaitFor(slot->fd, POLLOUT, wait);
    }
    return true;
}

void SerialClose(SerialHandle h) {
    PortSlot* slot = FindSlot(h);
    if (!slot) return;
    // The exclusive flag outlives this descriptor while anyone else keeps
    // the tty open; clear it so the port can be opened again.
    ioctl(slot->fd, TIOCNXCL);
    close(slot->fd);
    slot->fd = -1;
}

}  // namespace platform
