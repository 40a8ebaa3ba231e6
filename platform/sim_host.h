#pragma once
// What the instrument simulator needs from the operating system: a
// pseudo-terminal that plays the instrument's serial port, a loopback TCP
// listener, waits with deadlines, monotonic time and the stop signals.
// File descriptors are plain ints; -1 means none.
#include <cstddef>
#include <cstdint>
#include <string>

namespace simhost {

// Creates a pty pair. The master is non-blocking and returned in *master;
// the simulator also keeps the slave open (in *slaveHold) so that the master
// never sees a hang-up while the updater has the port closed, and sets it to
// raw mode at the given speed. *slavePath receives the slave's device path.
bool PtyCreate(uint32_t initialBaud, int* master, int* slaveHold, std::string* slavePath);
// The speed the other side last set on the slave (read through the master),
// in bits per second; 0 when it cannot be read or is not a standard rate.
uint32_t PtyPeerBaud(int master);

// Listens on 127.0.0.1:port (0 = any free port); *boundPort gets the port.
int TcpListenLoopback(uint16_t port, uint16_t* boundPort);
// Accepts one pending connection (non-blocking socket) or returns -1.
int TcpAccept(int listener);

// Waits until fd is readable or the time passes: 1 readable (or hung up),
// 0 time passed, -1 failure.
int WaitReadable(int fd, int timeoutMs);
// Reads what is there: the count, 0 when the peer has closed, -1 when
// nothing is pending, -2 on a hard error.
long ReadAvailable(int fd, uint8_t* buffer, size_t maxBytes);
// Writes all bytes, waiting for room up to timeoutMs in total. False when
// the bytes could not all be written.
bool WriteAll(int fd, const uint8_t* data, size_t length, int timeoutMs);
void CloseFd(int fd);
// Holds what is written to a TCP connection back until it is closed, so
// that the last bytes and the close leave together: the peer then reads
// them and the end of the connection at once.
void HoldTcpSendsUntilClose(int fd);

// Milliseconds and microseconds from a fixed point; never go back.
uint64_t MonotonicMs();
uint64_t MonotonicUs();
void SleepMs(uint32_t milliseconds);
// Sleeps until the monotonic clock reads whenUs (at once if it has).
void SleepUntilUs(uint64_t whenUs);
// Asks the kernel to wake this process's sleeps on time rather than
// gathering them (the default slack is 50 us, too coarse for pacing).
void UseFineTimers();

// SIGTERM and SIGINT set a flag instead of ending the process; SIGPIPE is
// ignored so a dropped TCP peer shows up as a failed write.
void InstallStopSignals();
bool StopSignalled();

}  // namespace simhost
