#pragma once
// The simulated instrument: what it is configured to be and what it holds.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/wire.h"

namespace sim {

// One line of the identification reply: its key exactly as the instrument
// writes it ("Model =", "BOOT LOADER  =", ...), and whether it is sent.
struct IdentLine {
    std::string key;
    std::string value;
    bool present = true;
};

// Identification keys, in the order the instrument writes them.
enum IdentKey { IDENT_MODEL, IDENT_BOOT, IDENT_APP, IDENT_HW, IDENT_OP, IDENT_FLASH, IDENT_MAC, IDENT_COUNT };

// How the instrument says that a file is not there, when asked its size:
// the size 0, the size -1 (a read of it is refused either way), or an error
// status on the size query itself.
enum class MissingFile { Zero, MinusOne, Refused };

enum class FaultKind { Status, Silent, HeaderChecksum, PayloadChecksum, Garbage, Split, Close, Delay, Hangup };

// Misbehave on the occurrence-th request (1 = first, retries count) with
// that command code.
struct FaultSpec {
    uint32_t command = 0;
    int occurrence = 1;
    FaultKind kind = FaultKind::Silent;
    int arg = -1;  // -1: the kind's default
};

struct SimConfig {
    bool useTcp = false;
    uint16_t tcpPort = 0;                 // 0: any free port
    uint32_t initialBaud = 38400;
    uint32_t deviceCode = 0x00010000;
    ByteOrder order = ByteOrder::Big;
    bool inApplication = true;
    bool powerA = true;
    bool powerB = false;
    bool formatNeededA = false;
    bool formatNeededB = false;
    IdentLine ident[IDENT_COUNT] = {
        {"Model", "K70QSA", true},          {"Boot Loader", "2.01", true},
        {"Micro App Version", "11.4.1.2", true}, {"Hardware Version", "C", true},
        {"Op Name", "Bench 2", true},       {"FLASH ID", "0089/88C5", true},
        {"MAC", "00:50:C2:12:34:56", true},
    };
    std::string identOverride;            // non-empty: sent verbatim instead
    uint8_t optMem[4] = {0, 0, 0, 0};
    std::string driveADir, driveBDir;     // preload folders
    uint32_t resetSilenceMs = 2000;
    // TCP: how long after a reset the network service refuses connections.
    uint32_t networkDownMs = 0;
    std::vector<FaultSpec> faults;
    uint32_t faultSeed = 0;
    double faultRate = 0.0;
    bool pace = false;
    // Every reply leaves this much later than it could, as behind a USB
    // serial adapter that holds what it received until its latency timer
    // runs out.
    uint32_t replyHoldMs = 0;
    bool exitAfterReset = false;
    std::vector<std::string> lostAtReset;  // "a:name" files a reset removes
    uint32_t idleExitSeconds = 0;         // 0: never
    // Every reply names this command code instead of the request's, as
    // instruments that do not echo the code answer.
    bool fixedReplyCode = false;
    uint32_t replyCode = 0;
    MissingFile missingFile = MissingFile::Zero;
    // TCP: a new connection forgets the chunks of a file being downloaded
    // and the file the last size query named, as instruments that tie a
    // transfer to its connection do. Chunks and commits are then taken as
    // they come: bytes never sent are stored as zeros.
    bool forgetOnConnect = false;
    // A forgetful instrument that also writes a file as its chunks come,
    // whatever their offsets say: the first chunk heard on a connection (or
    // after a commit) opens the file, each later one is appended, and only
    // a repeat of the latest chunk (a retry whose reply was lost) replaces
    // it. Chunks out of order on a connection, a commit of bytes that
    // connection did not carry, and a read before a size query on it are
    // protocol violations; the bytes are stored as they came.
    bool appendChunks = false;
};

// The flash as blocks that were erased and records that were programmed.
// Bytes the simulator has not erased hold the old firmware.
enum FlashCell : uint8_t { CELL_OLD = 0, CELL_ERASED = 1, CELL_PROGRAMMED = 2 };

struct FlashModel {
    uint32_t base = 0x01000000;
    uint32_t size = 0;
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> cells;
    bool appVersionProgrammed = false;    // a record landed at the application start
    uint32_t programmedVersion = 0;
};

using Drive = std::map<std::string, std::vector<uint8_t>>;

// When a request came in (its first byte), a reply went out (its first
// byte), or bytes arrived that the instrument could not hear (sent at
// another speed, or while it restarts), in microseconds since it started:
// the pauses the host keeps show as the gaps between a reply and whatever
// reaches the line next.
enum class TimelineKind { Request, Reply, Unheard };
struct TimelineEvent {
    uint64_t us = 0;
    TimelineKind kind = TimelineKind::Request;
    uint32_t code = 0;            // requests and replies
    uint32_t status = 0;          // replies only
    const char* fault = nullptr;  // replies only: the fault it carries, if any
    size_t bytes = 0;             // unheard bytes only
};

struct InstrumentState {
    uint32_t deviceCode = 0;
    ByteOrder order = ByteOrder::Big;
    bool inApplication = true;
    bool powerA = false, powerB = false, formatNeededA = false, formatNeededB = false;
    IdentLine ident[IDENT_COUNT];
    std::string identOverride;
    uint32_t baud = 38400;
    FlashModel flash;
    Drive driveA, driveB;
    std::vector<uint8_t> staging;         // chunks of the file being downloaded
    std::string lastCommitName;           // a repeated commit is acknowledged again
    uint32_t lastCommitLength = 0;
    bool lastCommitValid = false;
    std::string readName;                 // file named by the last size request
    MissingFile missingFile = MissingFile::Zero;
    bool holesAsZeros = false;            // a chunk or commit past the staged bytes is taken
    bool appendChunks = false;            // see SimConfig
    uint32_t latestChunkOffset = 0;       // the offset the latest chunk named
    size_t latestChunkAt = 0;             // where its bytes were stored
    uint8_t optMem[4] = {0, 0, 0, 0};
    std::vector<uint32_t> updateStates;   // the four bytes, first one most significant
    uint32_t clockSeconds = 0;
    bool clockSet = false;
    uint32_t resets = 0;
    std::vector<std::string> requests;    // one line per request taken
    std::vector<TimelineEvent> timeline;  // arrivals and replies, in order
    std::vector<std::string> violations;  // protocol breaches by the host
    size_t ignoredBytes = 0;              // bytes heard at the wrong speed
    double lowerBoundMs = 0;
    uint32_t lastCommand = 0xFFFFFFFFu;
    bool lastCommandOk = false;
};

// Sets up the state from the configuration (drives loaded, flash sized from
// the flash identifier). False, with the reason, when a preload failed.
bool InitInstrument(const SimConfig& config, InstrumentState& state, std::string* error);
uint32_t StatusWord(const InstrumentState& state);
const char* CommandName(uint32_t code);
// Looks a command up by name, with or without "CMD_"; false when unknown.
bool CommandByName(const std::string& name, uint32_t* code);

// What the instrument does after a request.
enum class AfterReply { None, SwitchTo115200, Reset };

struct CommandResult {
    uint32_t status = 0;
    std::vector<uint8_t> payload;
    AfterReply after = AfterReply::None;
};

// Carries out one request and describes it in the request log.
CommandResult ExecuteRequest(InstrumentState& state, const WireRequest& request);
// What the instrument is after its restart.
void ApplyReset(InstrumentState& state, const SimConfig& config);

// Flash (flash.cpp). Status 0 or a reply status; a host fault is also
// added to the violations.
uint32_t FlashSizeForId(const std::string& flashId);
void InitFlash(FlashModel& flash, uint32_t size);
uint32_t EraseBlock(InstrumentState& state, uint32_t address);
uint32_t ProgramRecord(InstrumentState& state, uint32_t address, const uint8_t* data, size_t length);

// Drives (drives.cpp).
// Splits "a:name" into drive and name, refusing names that could not be a
// plain file on the instrument's drive.
bool ParseFileName(const std::string& text, char* drive, std::string* name);
Drive* DriveFor(InstrumentState& state, char drive);
bool LoadDrive(const std::string& folder, Drive& drive, std::string* error);
bool SaveDrive(const std::string& folder, const Drive& drive);

}  // namespace sim
