#pragma once
// An in-memory stand-in for the operating-system layer, for the fuzz
// programs: COM ports and the TCP socket are byte queues, the clock is a
// counter that moves on every call that looks at it or waits, the console
// reads from a text given in advance, and the package store holds files
// given at run time.
//
// The far end of the link is played by a responder: a function called with
// every block the updater writes (to the serial port or the socket), which
// may queue the bytes of a reply. The serial port throws its receive queue
// away on every purge, as a real port does, so replies to requests are
// queued by the responder and not beforehand.
//
// Nothing here blocks and nothing touches a real device; every wait only
// advances the fake clock.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/serial.h"

namespace platform::memory {

// Called with each block the updater sends; context is passed through.
using Responder = void (*)(const uint8_t* data, std::size_t length, void* context);

// Back to the start: queues and console input empty, no responder, no
// package files, every COM port present, the socket connectable, the
// clock at startTick.
void Reset(uint32_t startTick = 0);

// Link ends.
void SetResponder(Responder responder, void* context);
void QueueSerialInput(const uint8_t* data, std::size_t length);
void QueueSocketInput(const uint8_t* data, std::size_t length);
// After the socket's queue runs dry, receives report an orderly close
// (true) or the socket simply stays silent (false, the default).
void SetSocketClosesWhenDrained(bool closes);
// At most this many bytes per receive (0: no limit), to split replies.
void SetSocketChunkLimit(std::size_t limit);
void SetSocketConnectFails(bool fails);
// A driver that ignores the read timeouts: an empty serial read returns at
// once instead of waiting for its first byte.
void SetSerialReadsReturnAtOnce(bool atOnce);
// Each serial write takes at most this many bytes (0: no limit) and still
// reports success, as WriteFile does when a write timeout cuts it short.
void SetSerialWriteLimit(std::size_t limit);
// Each socket send takes at most this many bytes (0: no limit); a failing
// send takes none and reports an error.
void SetSocketSendLimit(std::size_t limit);
void SetSocketSendFails(bool fails);
// The peer drops the connection: receives report an orderly close until
// the socket is closed and connected again.
void CloseSocketFromPeer();
// Sockets created so far (each connect and reconnect makes one).
int SocketsCreated();
// Looks at the socket that do not wait (readability with a zero time
// limit) so far: what a check before a send costs.
int SocketProbes();
// Bytes written so far to each transport.
std::size_t SerialBytesWritten();
std::size_t SocketBytesWritten();

// Which ports the PC has (COM1 to COM8 after Reset, every other absent).
void SetSerialPortKind(int port, PortKind kind);
// What a port holds before the updater configures it (the driver's
// defaults); every open starts from these.
void SetSerialDefaults(const SerialState& state, const SerialTimeouts& timeouts);
// The open port's number (0 when none is open) and its settings as last set.
int OpenSerialPort();
SerialState SerialStateNow();
SerialTimeouts SerialTimeoutsNow();
// Bytes that reach the open port when the clock reads `tick`. A read whose
// timeouts wait for a first byte returns as soon as they are there; a purge
// throws away only what has already arrived.
void QueueSerialInputAt(uint32_t tick, const uint8_t* data, std::size_t length);
// Bytes arrived or still on their way that no read has taken.
std::size_t SerialInputPending();

// Clock.
uint32_t CurrentTick();
// The local date and time that LocalNow reports from now on.
void SetLocalNow(const LocalDateTime& now);
// Milliseconds the clock has moved on through waits (pauses, reads and
// selects that waited), as opposed to readings: the time the process slept.
uint64_t WaitedMs();

// Console: the text the updater's line and key reads consume.
void SetConsoleInput(const char* text, std::size_t length);
// Keeps what the updater writes to the console (off after Reset, so long
// fuzz runs do not pile it up), and hands it over, emptying the store.
void CaptureConsole(bool capture);
std::string TakeConsoleOutput();
// Every title set since the last call (or Reset), in order, emptying the
// store; and how often the window was flashed since Reset.
std::vector<std::string> TakeConsoleTitles();
int ConsoleFlashes();

// Stop requests. RequestStop asks for a stop as a Ctrl-C does.
// CloseConsoleWindow does what closing the window does on Windows: asks for
// a stop, then waits (on the calling thread, in real time) until the run
// notes that its end is on record (NoteRunEnded) or graceMs have passed;
// true when the run ended in time. Call it from a thread of its own.
void RequestStop();
bool CloseConsoleWindow(uint32_t graceMs);
// Whether the system is held awake now, and every change asked since the
// last call (or Reset), in order, emptying the store.
bool SystemHeldAwake();
std::vector<bool> TakeAwakeChanges();

// Package store: a copy of the bytes in an allocation of exactly their
// size, so a read past the end is caught by the address sanitizer.
void AddBinFile(uint16_t id, const uint8_t* data, uint32_t size);

}  // namespace platform::memory
