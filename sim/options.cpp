/*
 * Turns the simulator's command line into SimOptions. ParseSimArgs sets plain flags itself and
 * hands every other option, with the argument after it, to ApplyValued, which picks a small parser
 * by the option's name. Those parsers return false without a message on a bad value, and
 * ParseSimArgs then writes a generic one; only ParseFault and an unknown name write their own
 * message. Parsing stops at the first bad option. A repeated option overrides the earlier one,
 * except --fault and --lose-at-reset, which add up.
 */
#include "sim/options.h"

#include <cstdlib>
#include <cstring>

namespace sim {
namespace {

// Adapters let their latency timer be set to at most 255 ms; a hold of
// over a second is a typing error.
constexpr unsigned long long kMaxReplyHoldMs = 1000;

// SimUsage returns this text unchanged; main prints it on stdout for --help and on stderr after a
// parse error, so its exit codes have to match the ones Run returns.
const char kUsage[] =
    "usage: qsasim [options]\n"
    "Plays one instrument for the updater. Prints 'PTY <slave path>' (or\n"
    "'TCP 127.0.0.1:<port>') on its first line, then serves until SIGTERM or\n"
    "SIGINT, an exit option, or the end of its idle time. At exit it prints its\n"
    "report on stderr (requests, ignored-bytes, resets, violations,\n"
    "lower-bound-ms) and exits with 1 when the host broke a rule (e.g. programmed\n"
    "flash that was not erased), 2 on a bad option or when it cannot start or\n"
    "save, else 0. lower-bound-ms is the least time the run needs on a real line:\n"
    "the wire time of every request and reply at 10 bits a byte (serial only) plus\n"
    "the host's pauses after an erase (1000), a speed change (1500), a reset (10000).\n"
    "\n"
    "Transport\n"
    "  --tcp PORT            listen on 127.0.0.1:PORT instead of a pty (0: any port)\n"
    "  --baud N              initial serial speed: 38400 (default), 57600, 115200;\n"
    "                        requests sent at another speed are not heard\n"
    "  --pace                send no faster than the line's speed and not before the\n"
    "                        request could have arrived\n"
    "  --reply-hold MS       hold every reply back MS ms (0 to 1000), as a USB\n"
    "                        serial adapter with that latency timer does\n"
    "Instrument\n"
    "  --device-code HEX     device code, e.g. 0x10000 (default), 0xD0000, 0x60000\n"
    "  --little-endian       answer least significant byte first (default: big)\n"
    "  --boot-loader         run the boot loader instead of the application\n"
    "  --power none|a|b|ab   external power flags (default a)\n"
    "  --format-needed a|b|ab  drives that ask to be formatted\n"
    "  --ident KEY=VALUE     identification line; KEY is model, boot, app, hw, op,\n"
    "                        flash or mac; an empty VALUE leaves the line out.\n"
    "                        Defaults: K70QSA, 2.01, 11.4.1.2, C, Bench 2,\n"
    "                        0089/88C5, 00:50:C2:12:34:56\n"
    "  --optmem HEX8         the 4 option-memory bytes, e.g. 10020A02 (default 0)\n"
    "  --drive-a DIR         preload drive a: with the files of DIR\n"
    "  --drive-b DIR         preload drive b: with the files of DIR\n"
    "  --reset-silence MS    time the instrument is deaf after a reset (2000)\n"
    "  --network-down MS     TCP: after a reset, connections are refused for MS\n"
    "  --reply-code HEX      name this command code in every reply instead of the\n"
    "                        request's (0 to FFFF; 0x117 makes a successful reply's\n"
    "                        command word 0x01170100)\n"
    "  --missing-file zero|minus-one|refused  how a size query of a missing file\n"
    "                        is answered: size 0 (default), size -1, or status 5;\n"
    "                        a read of it is refused with status 5 in every case\n"
    "  --forget-on-connect   TCP: a new connection forgets the chunks of the file\n"
    "                        being written and the file the last size query named;\n"
    "                        chunks and commits are then taken as they come, bytes\n"
    "                        never sent stored as zeros\n"
    "  --append-chunks       TCP: forgets on connect like --forget-on-connect, and\n"
    "                        writes chunks as they come: the first chunk heard on\n"
    "                        a connection opens the file, each later one is\n"
    "                        appended (a repeat of the latest replaces it). Chunks\n"
    "                        out of order, a commit of bytes the connection did\n"
    "                        not carry, a read before a size query on the\n"
    "                        connection: protocol violations\n"
    "State and exit\n"
    "  --save DIR            save the state at exit: flash.bin, flash-ranges.txt,\n"
    "                        a/, b/, optmem.bin, updatestate.txt, requests.txt,\n"
    "                        timeline.txt (when each request came, each reply\n"
    "                        went and unheard bytes arrived, ms), report.txt\n"
    "  --exit-after-reset    exit as soon as the instrument has been reset\n"
    "  --lose-at-reset FILE  each reset removes FILE (as a:name or b:name) from\n"
    "                        its drive; may be given more than once\n"
    "  --idle-exit SECONDS   exit after that long without a request\n"
    "Faults\n"
    "  --fault CMD:N:KIND[:ARG]  misbehave on the N-th CMD request (retries count;\n"
    "                        CMD as PING, FILE_WRITE, ...). KIND:\n"
    "                          status[:S]   answer with status S (5), not carried out\n"
    "                          silent       no answer, not carried out\n"
    "                          close        TCP: drop the connection, not carried out\n"
    "                          hcs, pcs     carried out, header / payload checksum\n"
    "                                       of the reply broken\n"
    "                          garbage[:N]  carried out, N noise bytes (8) first\n"
    "                          split[:N]    carried out, reply in pieces of N (5)\n"
    "                          delay[:MS]   carried out, reply MS (1000) late\n"
    "                          hangup       TCP: carried out and answered, then the\n"
    "                                       connection closed\n"
    "  --fault-seed S        seed of the random fault schedule (0)\n"
    "  --fault-rate R        chance per request of a single random fault (0..1)\n"
    "  --help                this text\n";

// strtoull would accept a leading minus and wrap the value round, so it is refused first. An
// overflow gives ULLONG_MAX, which is above every high used here, so it fails too. With base 16 an
// optional 0x prefix is taken, so "0x10000" and "10000" give the same device code. Trailing text
// such as "12ms" leaves end pointing at 'm' and fails.
bool ParseNumber(const char* text, int base, unsigned long long high, unsigned long long* value) {
    if (text == nullptr || *text == '\0' || *text == '-') return false;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, base);
    if (*end != '\0' || v > high) return false;
    *value = v;
    return true;
}

// Only the four whole words are taken: "ab" sets both flags, "none" clears both, and a value such
// as "ba" is refused.
bool ParseFlags(const std::string& text, bool* a, bool* b) {
    if (text != "none" && text != "a" && text != "b" && text != "ab") return false;
    *a = text.find('a') != std::string::npos && text != "none";
    *b = text.find('b') != std::string::npos;
    return true;
}

// The key runs up to the first '=' and the rest, '=' included, is the value, so "op=Bench=3" sets
// op to "Bench=3". An empty value, as in "model=", keeps the value empty and marks the line as not
// sent.
bool ParseIdent(const std::string& text, SimConfig& config) {
    static const char* const keys[IDENT_COUNT] = {"model", "boot", "app", "hw", "op", "flash", "mac"};
    size_t eq = text.find('=');
    if (eq == std::string::npos) return false;
    std::string key = text.substr(0, eq);
    for (int i = 0; i < IDENT_COUNT; ++i)
        if (key == keys[i]) {
            config.ident[i].value = text.substr(eq + 1);
            config.ident[i].present = eq + 1 < text.size();
            return true;
        }
    return false;
}

bool ParseOptMem(const std::string& text, uint8_t* bytes) {
    unsigned long long v = 0;
    // Exactly eight hex digits are needed. The most significant byte goes first, so "10020A02"
    // gives 0x10, 0x02, 0x0A, 0x02.
    if (text.size() != 8 || !ParseNumber(text.c_str(), 16, 0xFFFFFFFFull, &v)) return false;
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
    return true;
}

bool ParseMissingFile(const std::string& text, MissingFile* style) {
    if (text == "zero") *style = MissingFile::Zero;
    else if (text == "minus-one") *style = MissingFile::MinusOne;
    else if (text == "refused") *style = MissingFile::Refused;
    else return false;
    return true;
}

bool ParseRate(const char* text, double* rate) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // Written as a negated range test so that "nan", which strtod accepts, fails both comparisons
    // and is refused.
    if (*end != '\0' || !(v >= 0.0 && v <= 1.0)) return false;
    *rate = v;
    return true;
}

// One option with its value; false when the value is bad.
bool ApplyValued(const std::string& name, const char* value, SimOptions& o, std::string* error) {
    SimConfig& c = o.config;
    unsigned long long n = 0;
    if (name == "--tcp") {
        c.useTcp = true;
        if (!ParseNumber(value, 10, 65535, &n)) return false;
        c.tcpPort = static_cast<uint16_t>(n);
        return true;
    }
    if (name == "--baud") {
        // The upper bound only limits the parse; the three speeds the line supports are then
        // checked one by one.
        if (!ParseNumber(value, 10, 115200, &n) || (n != 38400 && n != 57600 && n != 115200)) return false;
        c.initialBaud = static_cast<uint32_t>(n);
        return true;
    }
    if (name == "--device-code") {
        if (!ParseNumber(value, 16, 0xFFFFFFFFull, &n)) return false;
        c.deviceCode = static_cast<uint32_t>(n);
        return true;
    }
    if (name == "--power") return ParseFlags(value, &c.powerA, &c.powerB);
    if (name == "--format-needed") return ParseFlags(value, &c.formatNeededA, &c.formatNeededB);
    if (name == "--ident") return ParseIdent(value, c);
    if (name == "--optmem") return ParseOptMem(value, c.optMem);
    // The folder is only stored here, through a comma expression that yields true. Nothing checks
    // it until the drive is loaded.
    if (name == "--drive-a") return (c.driveADir = value, true);
    if (name == "--drive-b") return (c.driveBDir = value, true);
    if (name == "--save") return (o.saveDir = value, true);
    if (name == "--lose-at-reset") {
        char drive = 0;
        std::string file;
        // The text is only checked now. It is stored as given and parsed again by ApplyReset at
        // every reset.
        if (!ParseFileName(value, &drive, &file)) return false;
        c.lostAtReset.push_back(value);
        return true;
    }
    if (name == "--reset-silence") {
        if (!ParseNumber(value, 10, 600000, &n)) return false;
        c.resetSilenceMs = static_cast<uint32_t>(n);
        return true;
    }
    if (name == "--reply-hold") {
        if (!ParseNumber(value, 10, kMaxReplyHoldMs, &n)) return false;
        c.replyHoldMs = static_cast<uint32_t>(n);
        return true;
    }
    if (name == "--network-down") {
        if (!ParseNumber(value, 10, 600000, &n)) return false;
        c.networkDownMs = static_cast<uint32_t>(n);
        return true;
    }
    if (name == "--reply-code") {
        if (!ParseNumber(value, 16, 0xFFFF, &n)) return false;
        c.fixedReplyCode = true;
        c.replyCode = static_cast<uint32_t>(n);
        return true;
    }
    if (name == "--missing-file") return ParseMissingFile(value, &c.missingFile);
    if (name == "--idle-exit") {
        if (!ParseNumber(value, 10, 86400, &n)) return false;
        c.idleExitSeconds = static_cast<uint32_t>(n);
        return true;
    }
    if (name == "--fault") {
        FaultSpec fault;
        // ParseFault always leaves a message on failure. It survives because ParseSimArgs writes
        // its generic text only when the error is empty.
        if (!ParseFault(value, &fault, error)) return false;
        c.faults.push_back(fault);
        return true;
    }
    if (name == "--fault-seed") {
        // Up to 32 bits, the width of faultSeed, which seeds the mt19937 in InitFaults.
        if (!ParseNumber(value, 10, 0xFFFFFFFFull, &n)) return false;
        c.faultSeed = static_cast<uint32_t>(n);
        return true;
    }
    if (name == "--fault-rate") return ParseRate(value, &c.faultRate);
    *error = "unknown option " + name;
    return false;
}

}  // namespace

const char* SimUsage() { return kUsage; }

bool ParseSimArgs(int argc, const char* const* argv, SimOptions& o, std::string* error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        if (name == "--help" || name == "-h") o.help = true;
        else if (name == "--little-endian") o.config.order = ByteOrder::Little;
        else if (name == "--boot-loader") o.config.inApplication = false;
        else if (name == "--pace") o.config.pace = true;
        else if (name == "--exit-after-reset") o.config.exitAfterReset = true;
        else if (name == "--forget-on-connect") o.config.forgetOnConnect = true;
        else if (name == "--append-chunks") o.config.appendChunks = true;
        else {
            // Any option not matched above takes the next argument as its value, even one that
            // starts with "--". So "--tcp --pace" reads "--pace" as the port and fails as a bad
            // value.
            if (i + 1 >= argc) {
                *error = "option " + name + " needs a value";
                return false;
            }
            // Cleared so that an empty error after a failure shows that the parser gave no reason
            // of its own.
            error->clear();
            const char* value = argv[++i];
            if (!ApplyValued(name, value, o, error)) {
                if (error->empty()) *error = "bad value for " + name + ": " + value;
                return false;
            }
        }
    }
    return true;
}

}  // namespace sim
