// qsa_platform_check.exe: checks of the Win32 platform layer that a whole
// update run does not reach, run under wine by scripts/lib/windows_test.sh.
// The script pipes "short\r\n<long line>\nk" into standard input and maps
// COM1 to a pseudo-terminal and COM2 to nothing. Prints one line per failed
// check and ends with "N passed, N failed". "hold N" and "ports" serve the
// script's port tests instead.
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/append_file.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/power.h"
#include "platform/resources.h"
#include "platform/serial.h"
#include "platform/socket.h"
#include "platform/stop.h"

namespace {

// Generous windows: wine on a shared machine is slow and noisy.
constexpr uint32_t kPauseMs = 200;
constexpr uint32_t kPauseSlackMs = 15;
constexpr uint32_t kEarlyReturnLimitMs = 100;
constexpr UINT kTimerPeriodMs = 20;
constexpr uint32_t kReadWaitMs = 10;
constexpr uint32_t kReadWaitSlackMs = 5;
constexpr int kEmptyReads = 5;
constexpr uint32_t kSelectWaitUs = 300000;
constexpr uint16_t kCheckResourceId = 7;
constexpr uint16_t kMissingResourceId = 999;
constexpr const char* kCheckResourceText = "BINFILE check 0123456789\n";

int passed = 0;
int failed = 0;

void Check(bool ok, const char* what) {
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAILED: %s\n", what);
    }
}

int timerCalls = 0;
void CALLBACK CountTimer(HWND, UINT, UINT_PTR, DWORD) { ++timerCalls; }

uint32_t TimedPump(uint32_t ms, platform::EventHandle event) {
    uint32_t start = platform::TickCount();
    platform::PumpWait(ms, event);
    return platform::TickCount() - start;
}

// A pause must last its whole time while dispatching the thread's messages:
// a timer callback only runs through DispatchMessageA.
void CheckPumpWait() {
    platform::EventHandle event = platform::EventCreate();
    Check(event != 0, "EventCreate gives an event");
    PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
    UINT_PTR timer = SetTimer(nullptr, 0, kTimerPeriodMs, CountTimer);
    uint32_t took = TimedPump(kPauseMs, event);
    KillTimer(nullptr, timer);
    Check(took + kPauseSlackMs >= kPauseMs, "PumpWait lasts its time while messages arrive");
    Check(timerCalls >= 2, "PumpWait dispatches the thread's messages");
    MSG left;
    Check(!PeekMessageA(&left, nullptr, WM_USER, WM_USER, PM_NOREMOVE),
          "PumpWait empties the message queue");

    SetEvent(reinterpret_cast<HANDLE>(event));
    Check(TimedPump(kPauseMs, event) < kEarlyReturnLimitMs, "a signalled event ends PumpWait");
    platform::EventClose(event);

    Check(TimedPump(kPauseMs, 0) + kPauseSlackMs >= kPauseMs,
          "PumpWait without an event still pauses");
}

void CheckResources() {
    platform::ResourceHandle found = platform::FindBinFile(kCheckResourceId);
    Check(found != nullptr, "FindBinFile finds a BINFILE resource");
    uint32_t size = platform::SizeofBinFile(found);
    Check(size == std::strlen(kCheckResourceText), "SizeofBinFile gives the file's size");
    const uint8_t* bytes = platform::LockBinFile(platform::LoadBinFile(found));
    Check(bytes != nullptr && size == std::strlen(kCheckResourceText) &&
              std::memcmp(bytes, kCheckResourceText, size) == 0,
          "LockBinFile gives the file's bytes");

    Check(platform::FindBinFile(kMissingResourceId) == nullptr, "a missing id is not found");
    Check(platform::LastErrorCode() != 0, "a missing id leaves an error code");
    Check(platform::SizeofBinFile(nullptr) == 0 && platform::LastErrorCode() != 0,
          "SizeofBinFile of nothing fails with an error code");
    Check(platform::LoadBinFile(nullptr) == nullptr && platform::LockBinFile(nullptr) == nullptr,
          "loading and locking nothing fail");
}

// Reads the script's input: "short\r\n", a line longer than the buffer, "k".
void CheckConsoleInput() {
    char line[8];
    std::memset(line, 'x', sizeof line);
    platform::ConsoleReadLine(line, sizeof line);
    Check(std::strcmp(line, "short") == 0, "a CR LF line is read without its line end");
    platform::ConsoleReadLine(line, sizeof line);
    Check(std::strcmp(line, "this li") == 0, "a long line is cut to the buffer");
    Check(platform::ConsoleReadKey(false) == 'k', "the rest of a long line is discarded");
    Check(platform::ConsoleReadKey(true) == 0, "a key at the end of input is 0");
    platform::ConsoleReadLine(line, sizeof line);
    Check(line[0] == '\0', "a line at the end of input is empty");
}

void CheckSerial() {
    Check(platform::SerialOpen(0) == platform::kInvalidSerial, "COM0 is refused");
    Check(platform::SerialOpen(platform::kHighestSerialPort + 1) == platform::kInvalidSerial,
          "a number beyond the system's range is refused");

    platform::SerialHandle none = platform::SerialOpen(2);
    platform::SerialState state;
    Check(none == platform::kInvalidSerial || !platform::SerialGetState(none, state),
          "a port mapped to nothing cannot be used");
    platform::SerialClose(none);

    platform::SerialHandle h = platform::SerialOpen(1);
    Check(h != platform::kInvalidSerial, "COM1 opens");
    Check(platform::SerialGetState(h, state), "the state of COM1 can be read");
    state.baudRate = 115200;
    state.dtrControl = platform::kLineControlEnable;
    state.rtsControl = platform::kLineControlEnable;
    platform::SerialState back;
    Check(platform::SerialSetState(h, state) && platform::SerialGetState(h, back) &&
              back.baudRate == 115200 && back.byteSize == 8 && back.binary &&
              back.dtrControl == platform::kLineControlEnable &&
              back.rtsControl == platform::kLineControlEnable,
          "the state written to COM1 reads back");

    platform::SerialTimeouts t;
    t.readInterval = platform::kMaxDword;
    t.readTotalMultiplier = platform::kMaxDword;
    t.readTotalConstant = kReadWaitMs;
    t.writeTotalMultiplier = 10;
    t.writeTotalConstant = 10;
    platform::SerialTimeouts tb;
    Check(platform::SerialSetTimeouts(h, t) && platform::SerialGetTimeouts(h, tb) &&
              tb.readInterval == platform::kMaxDword &&
              tb.readTotalMultiplier == platform::kMaxDword && tb.readTotalConstant == kReadWaitMs,
          "the timeouts written to COM1 read back");
    Check(platform::SerialPurge(h), "COM1 can be purged");
    // Wine lets the first read after new timeouts return at once, so the
    // wait is measured over several reads.
    bool allEmpty = true;
    uint32_t start = platform::TickCount();
    for (int i = 0; i < kEmptyReads; ++i) {
        uint8_t byte = 0;
        uint32_t got = 1;
        allEmpty = platform::SerialRead(h, &byte, 1, &got) && got == 0 && allEmpty;
    }
    uint32_t took = platform::TickCount() - start;
    Check(allEmpty, "an empty read succeeds with no byte");
    Check(took + kReadWaitSlackMs >= (kEmptyReads - 1) * kReadWaitMs,
          "an empty read waits for the first byte");
    platform::SerialClose(h);
}

// A listener of our own on the loopback interface plays the instrument.
SOCKET Listen(platform::SockAddrIn& where) {
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    int len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(l, 2) != 0 ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        return INVALID_SOCKET;
    }
    where.family = platform::kAfInet;
    where.port = a.sin_port;
    where.address = a.sin_addr.s_addr;
    return l;
}

platform::SocketHandle ConnectTo(const platform::SockAddrIn& where) {
    platform::SocketHandle s = platform::SocketCreateTcp();
    if (s == platform::kInvalidSocket) return s;
    if (platform::SocketConnect(s, where) != 0) {
        platform::SocketClose(s);
        return platform::kInvalidSocket;
    }
    return s;
}

uint32_t TimedWaitReadable(platform::SocketHandle s, uint32_t microseconds, int* result) {
    uint32_t start = platform::TickCount();
    *result = platform::SocketWaitReadable(s, microseconds);
    return platform::TickCount() - start;
}

// Waiting for data, with and without bytes already there: a wait with
// nothing to read lasts its whole time, one with bytes waiting (all of a
// send or the rest of one) ends at once, and a probe without waiting tells
// the two apart. Leaves "c" of the peer's "abc" unread.
void CheckReadableWaits(platform::SocketHandle s, SOCKET peer) {
    int result = 0;
    Check(platform::SocketWaitReadable(s, 0) == 0, "a probe finds nothing to read");
    uint32_t took = TimedWaitReadable(s, kSelectWaitUs, &result);
    Check(result == 0 && took + kPauseSlackMs >= kSelectWaitUs / 1000, "nothing to read times out after the wait");
    send(peer, "abc", 3, 0);
    took = TimedWaitReadable(s, kSelectWaitUs, &result);
    Check(result > 0 && took < kEarlyReturnLimitMs, "bytes waiting end the wait at once");
    Check(platform::SocketWaitReadable(s, 0) > 0, "a probe finds bytes waiting");
    char buffer[4] = {};
    Check(platform::SocketRecv(s, buffer, 2) == 2 && std::memcmp(buffer, "ab", 2) == 0,
          "a receive takes no more than asked");
    took = TimedWaitReadable(s, kSelectWaitUs, &result);
    Check(result > 0 && took < kEarlyReturnLimitMs && platform::SocketWaitReadable(s, 0) > 0,
          "the rest of a send counts as waiting");
}

void CheckSockets() {
    Check(platform::SocketsStartup() == 0 && platform::SocketsStartup() == 0,
          "the sockets layer starts, and a second start is harmless");
    Check(platform::InetAddr("not an address") == platform::kInaddrNone, "bad address text");
    Check(platform::InetAddr("127.0.0.1") == inet_addr("127.0.0.1"), "dotted address text");
    Check(platform::Htons(0x1234) == htons(0x1234), "port in network order");

    platform::SockAddrIn where;
    SOCKET listener = Listen(where);
    Check(listener != INVALID_SOCKET, "a loopback listener for the checks");
    if (listener == INVALID_SOCKET) return;

    platform::SocketHandle s = ConnectTo(where);
    SOCKET peer = accept(listener, nullptr, nullptr);
    Check(s != platform::kInvalidSocket && peer != INVALID_SOCKET, "connect to the listener");
    CheckReadableWaits(s, peer);
    char buffer[8] = {};
    Check(platform::SocketSend(s, "xyz", 3) == 3 && recv(peer, buffer, 3, 0) == 3,
          "a send reaches the peer");
    platform::SocketRecv(s, buffer, 1);
    closesocket(peer);
    int result = 0;
    uint32_t took = TimedWaitReadable(s, kSelectWaitUs, &result);
    Check(result > 0 && took < kEarlyReturnLimitMs, "a closed connection ends the wait at once");
    Check(platform::SocketRecv(s, buffer, 1) == 0, "an orderly close receives 0");
    platform::SocketClose(s);

    closesocket(listener);
    Check(ConnectTo(where) == platform::kInvalidSocket, "connect to a closed port fails");
    platform::SocketsCleanup();
}

// "hold N": keeps COMN open until standard input ends, as a terminal
// program left running would, for the updater's in-use report.
int HoldPort(int port) {
    const platform::SerialHandle h = platform::SerialOpen(port);
    if (h == platform::kInvalidSerial) {
        std::printf("COM%d could not be opened\n", port);
        return 1;
    }
    std::printf("HOLDING COM%d\n", port);
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    platform::SerialClose(h);
    return 0;
}

// "ports": the ports the system lists, one a line.
int ListPorts() {
    platform::PortKind kinds[platform::kHighestSerialPort + 1];
    platform::ListSerialPorts(kinds);
    for (int n = 1; n <= platform::kHighestSerialPort; ++n) {
        if (kinds[n] != platform::PortKind::Absent) {
            std::printf("COM%d %s\n", n, kinds[n] == platform::PortKind::Bluetooth ? "bluetooth" : "present");
        }
    }
    return 0;
}

}  // namespace

// The whole of a small file, "" when it cannot be read.
std::string FileText(const char* name) {
    char text[64] = {};
    std::FILE* in = std::fopen(name, "rb");
    const std::size_t got = in != nullptr ? std::fread(text, 1, sizeof text - 1, in) : 0;
    if (in != nullptr) std::fclose(in);
    return std::string(text, got);
}

// Two updaters appending to one log: each write lands at the end as it is
// then, whoever wrote last. Under a header, the first append finds the file
// empty and brings the header, although the other handle created the file.
void CheckAppendFile() {
    constexpr const char* kName = "append-check.txt";
    DeleteFileA(kName);
    platform::AppendFile a = platform::AppendFileOpen(kName);
    platform::AppendFile b = platform::AppendFileOpen(kName);
    Check(a != platform::kNoAppendFile && b != platform::kNoAppendFile, "AppendFileOpen opens one file twice");
    Check(platform::AppendFileWrite(a, "one\r\n", 5), "an append reports the whole write");
    platform::AppendFileWrite(b, "two\r\n", 5);
    platform::AppendFileWrite(a, "three\r\n", 7);
    platform::AppendFileClose(a);
    platform::AppendFileClose(b);
    Check(FileText(kName) == "one\r\ntwo\r\nthree\r\n", "appends through two handles land at the end in order");
    DeleteFileA(kName);
    a = platform::AppendFileOpen(kName);
    b = platform::AppendFileOpen(kName);
    Check(platform::AppendFileWriteUnderHeader(b, "H\r\n", 3, "b\r\n", 3) &&
              platform::AppendFileWriteUnderHeader(a, "H\r\n", 3, "a\r\n", 3),
          "appends under a header report the whole write");
    platform::AppendFileClose(a);
    platform::AppendFileClose(b);
    Check(FileText(kName) == "H\r\nb\r\na\r\n",
          "the header goes once, with the first append, whoever created the file");
    CreateDirectoryA("append-dir", nullptr);
    Check(platform::AppendFileOpen("append-dir") == platform::kNoAppendFile, "a folder cannot be opened to append");
    DeleteFileA(kName);
    RemoveDirectoryA("append-dir");
}

// Last of all: once a stop is asked, every console input of the process
// returns at once. Ctrl-Break is sent where wine gives the program a
// console to send it on; otherwise that part is skipped.
void CheckStopRequests() {
    constexpr DWORD kStopSeenWithinMs = 2000;
    constexpr uint32_t kLongPauseMs = 10000;
    platform::InstallStopRequests();
    Check(!platform::StopRequested(), "no stop is asked when the handler is installed");
    DWORD start = GetTickCount();
    platform::SleepMs(kPauseMs);
    Check(GetTickCount() - start + kPauseSlackMs >= kPauseMs, "a pause lasts its time while no stop is asked");
    platform::HoldSystemAwake(true);
    platform::HoldSystemAwake(false);
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
        std::printf("skipped: no console to send Ctrl-Break on\n");
        return;
    }
    start = GetTickCount();
    while (!platform::StopRequested() && GetTickCount() - start < kStopSeenWithinMs) Sleep(kReadWaitMs);
    Check(platform::StopRequested(), "Ctrl-Break asks for a stop");
    start = GetTickCount();
    platform::SleepMs(kLongPauseMs);
    Check(GetTickCount() - start < kStopSeenWithinMs, "a pause ends at once once a stop is asked");
    Check(platform::ConsoleReadKey(false) == 0, "a key prompt ends at once once a stop is asked");
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "hold") == 0) return HoldPort(std::atoi(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], "ports") == 0) return ListPorts();
    CheckPumpWait();
    CheckResources();
    CheckConsoleInput();
    CheckSerial();
    CheckSockets();
    CheckAppendFile();
    CheckStopRequests();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
