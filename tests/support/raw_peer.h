#pragma once
// Test-side stand-ins for the far end of the updater's links, working on raw
// bytes so that tests can check exactly what goes over the wire.
//
//  - PtyPeer: a pseudo-terminal pair. The updater opens slavePath() as a COM
//    port (point QSA_COM<n> at it with ScopedEnv); the test reads and writes
//    the master side with the fd helpers below.
//  - TcpPeer: a listener on 127.0.0.1 with an ephemeral port; after Accept()
//    the test talks to the accepted connection through fd().
//  - BuildReply / BuildRequest / DecodePacket / ReadRequest: the test peers'
//    packet code, independent of the updater's (link/) and the simulator's
//    (sim/), in either byte order, with good or broken checksums.
//  - PeerResponder: a background thread that answers each request with what a
//    handler returns, for tests that drive a whole operation.
//
// Everything is bounded by deadlines; nothing here blocks forever.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace rawpeer {

using Bytes = std::vector<uint8_t>;

// Sets (or, with nullopt, unsets) an environment variable for the lifetime
// of the object and restores the previous state afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// A pseudo-terminal pair in raw mode. The helper keeps one slave descriptor
// open itself, so the master never sees a hang-up while the updater closes
// and reopens the port.
class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    bool ok() const { return master_ >= 0; }
    int fd() const { return master_; }
    const std::string& slavePath() const { return slavePath_; }

private:
    int master_ = -1;
    int slaveKeeper_ = -1;
    std::string slavePath_;
};

// A loopback listener on 127.0.0.1 with a port chosen by the system.
class TcpPeer {
public:
    TcpPeer();
    ~TcpPeer();
    TcpPeer(const TcpPeer&) = delete;
    TcpPeer& operator=(const TcpPeer&) = delete;

    bool ok() const { return listener_ >= 0; }
    uint16_t port() const { return port_; }
    // Waits up to timeoutMs for the next connection; it replaces the current
    // one (which is closed). False when none came.
    bool Accept(int timeoutMs);
    // The accepted connection, or -1.
    int fd() const { return conn_; }
    // Closes the accepted connection (the updater then reads end of stream).
    void CloseConnection();
    // Resets the accepted connection (the updater's next receive fails).
    void ResetConnection();
    // Closes the listener: later connection attempts are refused.
    void StopListening();

private:
    int listener_ = -1;
    int conn_ = -1;
    uint16_t port_ = 0;
};

// Reads exactly count bytes from fd, waiting at most timeoutMs in total.
// Returns what arrived (shorter than count when the time ran out or the
// other side closed).
Bytes ReadExact(int fd, size_t count, int timeoutMs);
// Reads whatever arrives until the line has been quiet for quietMs.
Bytes ReadAvailable(int fd, int quietMs);
// Writes every byte (retrying short writes); false on failure.
bool WriteAll(int fd, const Bytes& bytes);
// Writes the bytes in pieces of pieceSize with pauseMs between them.
bool WriteInPieces(int fd, const Bytes& bytes, size_t pieceSize, int pauseMs);

// A reply as the instrument would send it. Unset optional fields take the
// values a correct packet has.
struct ReplySpec {
    uint32_t commandWord = 0x100;       // code << 16 | 0x100 | status
    uint32_t statusWord = 0x00010004;   // device code 1, running its application
    Bytes payload;
    bool bigEndian = true;
    std::optional<uint32_t> marker;          // default 0x04030201
    std::optional<int32_t> lengthField;      // default payload.size()
    bool breakHeaderChecksum = false;
    bool breakPayloadChecksum = false;
};
Bytes BuildReply(const ReplySpec& setup);

// A packet read off the wire, its header words decoded in the given order.
struct WirePacket {
    Bytes header;  // the 32 raw bytes
    uint32_t marker = 0;
    uint32_t headerChecksum = 0;
    uint32_t payloadChecksum = 0;
    int32_t length = 0;
    uint32_t statusWord = 0;
    uint32_t reserved = 0;
    uint32_t commandWord = 0;
    Bytes payload;
    bool checksumsHold = false;
    uint32_t command() const { return commandWord >> 16; }
};
// A request as the updater sends it, with good checksums.
Bytes BuildRequest(uint32_t code, const Bytes& payload, bool bigEndian);
// Decodes the packet at the start of bytes: its header, and as many payload
// bytes as its length says (at most 16384). False when it is incomplete or
// does not start with the magic.
bool DecodePacket(const uint8_t* bytes, size_t size, bool bigEndian, WirePacket& out);
// Reads one packet within timeoutMs and decodes it as DecodePacket does.
bool ReadRequest(int fd, int timeoutMs, bool bigEndian, WirePacket& out);

// A 32-bit word in the given byte order, for building and checking payloads.
void PutWord(uint8_t* where, uint32_t value, bool bigEndian);
uint32_t GetWord(const uint8_t* where, bool bigEndian);

// Answers requests on fd in a background thread: each request read (in the
// given byte order) is recorded and passed to the handler, whose bytes are
// written back (an empty result sends nothing). Stops when destroyed or when
// no request arrives for idleStopMs.
class PeerResponder {
public:
    using Handler = std::function<Bytes(const WirePacket& request)>;
    PeerResponder(int fd, bool bigEndian, Handler handler, int idleStopMs = 5000);
    ~PeerResponder();
    PeerResponder(const PeerResponder&) = delete;
    PeerResponder& operator=(const PeerResponder&) = delete;

    // Stops the thread (call it once the operation under test has returned)
    // and returns every request it saw.
    std::vector<WirePacket> Finish();

private:
    void Run(int fd, bool bigEndian, int idleStopMs);
    Handler handler_;
    std::mutex mutex_;
    std::vector<WirePacket> requests_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace rawpeer
