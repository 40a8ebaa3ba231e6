// Request/reply exchange with the instrument. Waiting is driven by the wire:
// serial reads return as soon as a byte is there (or empty after
// kSerialPollWaitMs), and every read takes only the bytes still missing, so
// an exchange costs its wire time and the process sleeps while it waits.
#include "link/exchange.h"

#include <algorithm>
#include <cstring>

#include "link/trace.h"
#include "platform/clock.h"
#include "platform/stop.h"

namespace {

constexpr uint8_t kSyncByte = 0x7E;
constexpr uint8_t kMarkerBigEndian[4] = {0x04, 0x03, 0x02, 0x01};
constexpr uint32_t kLowNibble = 0x0F;
// A dead transport (closed socket, failing port) answers at once; waiting
// this long before asking again keeps the process idle instead of spinning.
constexpr uint32_t kDeadLinkPollWaitMs = kSerialPollWaitMs;

// Error statuses of a reply: the counter each one feeds and its text.
struct StatusRule {
    uint32_t status;
    int DeviceSession::*counter;
    const char* text;
};
constexpr StatusRule kStatusRules[] = {
    {STATUS_CHECKSUM, &DeviceSession::Ec, "Transmit:Checksum Error"},
    {STATUS_INVALID, &DeviceSession::Ei, "Transmit:Invalid Error"},
    {STATUS_UNSUPPORTED, &DeviceSession::Es, "Unsupported Error"},
    {STATUS_COMMAND, &DeviceSession::Ee, "Transmit:Command Error"},
};

bool SerialOpen(const DeviceSession& s) { return s.serialHandle != platform::kInvalidSerial; }

// A stopped run sends nothing more: no request is started once a stop is
// asked, and the wait for a reply that has not begun to arrive is given up
// (the instrument's answer, if it comes, finds nobody listening; a packet
// already arriving is read whole).
bool RefusedOnStop(DeviceSession& s) {
    if (!platform::StopRequested()) return false;
    SetLastError(s, "Stopped by the User");
    return true;
}

uint32_t Elapsed(uint32_t start) { return platform::TickCount() - start; }

void PauseWithFreshEvent(uint32_t ms) {
    platform::EventHandle event = platform::EventCreate();
    platform::PumpWait(ms, event);
    platform::EventClose(event);
}

// One TCP receive of at most `missing` bytes, appended at dest. Returns the
// count taken (0 when nothing came).
int ReceiveTcp(DeviceSession& s, uint8_t* dest, int missing) {
    uint32_t asked = platform::TickCount();
    int k = s.TcpLink.Receive(missing);
    if (k <= 0) {
        if (s.TcpLink.isConnected == 1 && Elapsed(asked) < kDeadLinkPollWaitMs) {
            PauseWithFreshEvent(kDeadLinkPollWaitMs);
        }
        return 0;
    }
    if (k > missing) k = missing;
    std::memcpy(dest, s.TcpLink.rxBuffer, static_cast<size_t>(k));
    return k;
}

// A connection the instrument closed or reset brings no reply, however
// long the wait; the next try connects again.
bool ConnectionDropped(const DeviceSession& s) { return s.linkIsTcp == 1 && s.TcpLink.isConnected != 1; }

// Empty serial polls in a row (the idle count) and when the first began.
struct IdlePolls {
    int count = 0;
    uint32_t since = 0;
};

// The port is asked to wait up to kSerialPollWaitMs for a first byte, but
// some drivers (and wine) hand back an empty read at once. A run of empty
// polls is therefore held to kSerialPollWaitMs each by the clock: when the
// run is more than kTickSlackMs ahead of that, the rest is waited out here,
// so the process stays idle and the wake-up space keeps to its ~20 s on
// every driver. The slack keeps a coarse clock (Windows ticks in 15.6 ms
// steps) from making reads that did wait look instant.
constexpr uint32_t kTickSlackMs = 16;

void HoldEmptyPollsToTheClock(const IdlePolls& idle) {
    uint32_t owed = static_cast<uint32_t>(idle.count) * kSerialPollWaitMs;
    uint32_t spent = Elapsed(idle.since);
    if (spent + kTickSlackMs < owed) PauseWithFreshEvent(owed - spent);
}

// One serial read of at most `missing` bytes into dest. In the header phase
// (wakeUp true) a long silence sends the wake-up space.
uint32_t ReceiveSerial(DeviceSession& s, uint8_t* dest, uint32_t missing, IdlePolls& idle, bool wakeUp) {
    uint32_t asked = platform::TickCount();
    uint32_t got = 0;
    bool ok = platform::SerialRead(s.serialHandle, dest, missing, &got);
    if (ok && got > 0) {
        idle.count = 0;
        return got;
    }
    if (idle.count++ == 0) idle.since = asked;
    if (wakeUp && idle.count >= kWakeUpIdlePolls) {
        // A long silence (erase, format): a space byte keeps the
        // instrument's serial side awake; it ignores the byte otherwise.
        uint32_t written = 0;
        platform::SerialWrite(s.serialHandle, &kWakeUpByte, 1, &written);
        idle.count = 0;
        return 0;
    }
    HoldEmptyPollsToTheClock(idle);
    return 0;
}

// One poll of the header phase; *n is the count of header bytes in place.
// Bytes before the first 7E are dropped one at a time.
void PollHeader(DeviceSession& s, int* n, IdlePolls& idle) {
    auto* head = reinterpret_cast<uint8_t*>(&s.rxPacket.header);
    if (s.linkIsTcp == 1) {
        *n += ReceiveTcp(s, head + *n, kHeaderSize - *n);
        return;
    }
    uint32_t want = *n == 0 ? 1 : static_cast<uint32_t>(kHeaderSize - *n);
    uint32_t got = ReceiveSerial(s, head + *n, want, idle, true);
    if (got == 0) return;
    if (*n == 0) {
        if (head[0] == kSyncByte) *n = 1;
        return;
    }
    *n += static_cast<int>(got);
}

// How a reply, or the wait for one, ended.
enum class Reception {
    Failed,      // refused, cut short, or the connection dropped
    Damaged,     // a whole packet, but its payload fails its checksum
    Unanswered,  // no whole header came within the time
    Accepted,    // a whole, sound packet (of the header phase: the header is in)
};

Reception ReceiveHeader(DeviceSession& s, uint32_t start, uint32_t timeoutMs) {
    int n = 0;
    IdlePolls idle;
    for (;;) {
        PollHeader(s, &n, idle);
        if (ConnectionDropped(s)) {
            SetLastError(s, "GetPacket: Connection Closed");
            return Reception::Failed;
        }
        if (n == 0 && RefusedOnStop(s)) return Reception::Unanswered;
        if (Elapsed(start) >= timeoutMs) {
            SetLastError(s, "GetPacket: Header Timeout");
            return Reception::Unanswered;
        }
        if (n >= kHeaderSize) return Reception::Accepted;
    }
}

int ReceivePayload(DeviceSession& s, int length, uint32_t start, uint32_t timeoutMs) {
    uint8_t* payload = s.rxPacket.payload;
    int m = 0;
    IdlePolls idle;
    while (m < length) {
        if (s.linkIsTcp == 1) {
            m += ReceiveTcp(s, payload + m, length - m);
        } else {
            m += static_cast<int>(ReceiveSerial(s, payload + m, static_cast<uint32_t>(length - m), idle, false));
        }
        if (ConnectionDropped(s)) {
            SetLastError(s, "GetPacket: Connection Closed");
            return 0;
        }
        if (Elapsed(start) >= timeoutMs) {
            SetLastError(s, "GetPacket: Payload Timeout");
            return 0;
        }
    }
    return 1;
}

void DetectByteOrder(DeviceSession& s) {
    bool big = std::memcmp(&s.rxPacket.header.byteOrderMarker, kMarkerBigEndian, sizeof kMarkerBigEndian) == 0;
    s.swapBytes = big ? 1 : 0;
}

// The unanswered codes of the link now open; those of a link since closed
// are forgotten.
UnansweredCodes& UnansweredOnThisLink(DeviceSession& s) {
    if (s.unanswered.opening != LinkOpenings()) {
        s.unanswered = UnansweredCodes{};
        s.unanswered.opening = LinkOpenings();
    }
    return s.unanswered;
}

UnansweredCode* FindUnanswered(UnansweredCodes& u, uint32_t code) {
    for (int i = 0; i < u.count; ++i) {
        if (u.entries[i].code == code) return &u.entries[i];
    }
    return nullptr;
}

void RemoveUnanswered(UnansweredCodes& u, UnansweredCode* entry) {
    UnansweredCode* end = u.entries + u.count;
    std::copy(entry + 1, end, entry);
    --u.count;
}

void NoteUnanswered(DeviceSession& s, uint32_t code, uint32_t timeoutMs) {
    UnansweredCodes& u = UnansweredOnThisLink(s);
    u.awaitDue = true;
    u.owedSince = platform::TickCount();
    u.waitMs = timeoutMs;
    if (UnansweredCode* known = FindUnanswered(u, code)) {
        ++known->replies;
        return;
    }
    // The oldest is the least likely still to come.
    if (u.count == kMaxUnansweredCodes) RemoveUnanswered(u, u.entries);
    u.entries[u.count++] = UnansweredCode{code, 1};
}

// A reply has been taken for the request in flight: the instrument answers
// in step, and no earlier request's reply is still to come. Only when this
// request itself had a try go unanswered may the reply taken have been
// that try's, late, with this try's own still on its way.
void NoteReplyTaken(DeviceSession& s) {
    UnansweredCodes& u = UnansweredOnThisLink(s);
    UnansweredCode* own = FindUnanswered(u, s.requestCode);
    UnansweredCode kept = own ? *own : UnansweredCode{};
    u.count = 0;
    if (own) u.entries[u.count++] = kept;
}

// One owed reply has come: the one of the request it names when that is
// owed one, else (the instrument need not name it) the latest request's.
void NoteOwedReplyCame(UnansweredCodes& u, uint32_t code) {
    UnansweredCode* entry = FindUnanswered(u, code);
    if (!entry && u.count > 0) entry = &u.entries[u.count - 1];
    if (entry && --entry->replies == 0) RemoveUnanswered(u, entry);
}

// A reply that comes later than the wait before the next request (see
// AwaitOwedReplies) is recognisably late only when it names an earlier
// request of this link that went unanswered, and not the request in
// flight; passing it over uses up one of that request's unanswered tries.
// It is never done on a request's last try: an instrument that answers
// everything with one code would otherwise see the real reply to a
// request of a single try (a format, a reset) passed over for the code of
// an earlier ping whose request was simply lost, and the request would
// fail although the instrument did the work. Every other reply is taken,
// whatever its code.
bool PassOverIfLate(DeviceSession& s, uint32_t code) {
    if (code == s.requestCode || s.lastTry) return false;
    UnansweredCodes& u = UnansweredOnThisLink(s);
    if (!FindUnanswered(u, code)) return false;
    NoteOwedReplyCame(u, code);
    return true;
}

void TakeStatusWord(DeviceSession& s) {
    uint32_t w = s.rxPacket.header.statusWord;
    s.deviceCode = w & kDeviceCodeMask;
    s.inApplication = (w & kStatusInApplication) ? 1 : 0;
    s.powerFlagA = (w & kStatusPowerA) ? 1 : 0;
    s.powerFlagB = (w & kStatusPowerB) ? 1 : 0;
    s.formatNeededA = (w & kStatusFormatNeededA) ? 1 : 0;
    s.formatNeededB = (w & kStatusFormatNeededB) ? 1 : 0;
}

// Counts a reply's status and names it in lastError. A damaged request
// (the checksum status) was never read, so only the other error statuses
// are the instrument's refusal.
ExchangeOutcome JudgeReplyStatus(DeviceSession& s, uint32_t status) {
    if (status == STATUS_DONE) {
        SetLastError(s, "Transmit:None");
        return ExchangeOutcome::Answered;
    }
    const ExchangeOutcome refusal = status == STATUS_CHECKSUM ? ExchangeOutcome::Lost : ExchangeOutcome::Refused;
    for (const StatusRule& rule : kStatusRules) {
        if (rule.status == status) {
            ++(s.*rule.counter);
            SetLastError(s, "%s", rule.text);
            return refusal;
        }
    }
    ++s.Eu;
    SetLastError(s, "Transmit:Unknown Error %d", static_cast<int>(status & kLowNibble));
    return refusal;
}

ExchangeOutcome TryOnce(DeviceSession& s, uint32_t timeoutMs) {
    if (!SendPacket(s)) {
        SetLastError(s, "Transmit:SendPacket Error");
        return ExchangeOutcome::Lost;
    }
    if (!GetPacket(s, timeoutMs)) return ExchangeOutcome::Lost;
    uint32_t word = s.rxPacket.header.commandWord;
    if ((word & kReplyFlagMask) != kReplyFlag) {
        SetLastError(s, "Transmit:Reply Bit Not Set");
        return ExchangeOutcome::Lost;
    }
    return JudgeReplyStatus(s, word & kReplyStatusMask);
}

// A request tied to the link means nothing on a new connection: the
// instrument may have forgotten what the old one carried. It is not sent,
// and its exchange ends (see TryUpTo).
bool MayConnectAgain(DeviceSession& s) { return !s.tiedToLink && s.TcpLink.Reconnect() == TCP_OK; }

}  // namespace

int WriteLink(DeviceSession& s, const void* data, uint32_t length) {
    if (s.linkIsTcp == 1) {
        Tcp_Socket& tcp = s.TcpLink;
        // The stream's counterpart of the serial purge: the rest of a reply
        // that came too late or was refused would otherwise be read as the
        // start of the next one, and every later reply would be one behind.
        // It also finds a connection the instrument has closed meanwhile.
        // It costs a system call per request (a slow one under wine), so it
        // is left out where it cannot find anything: a request sent while
        // the instrument's last reply is still fresh, that reply taken whole
        // and nothing owed. It is made before a request's last try (a
        // format or a reset has only that one, and nothing could recover
        // it from a dead connection), while replies are owed on the link,
        // and after any idle gap, which includes every try after a failed
        // one: the retry pause is longer than the gap.
        static_assert(Tcp_Socket::kIdleGapWorthCheckingMs < kRetryPauseMs,
                      "a failed try must leave the check due for the next");
        const bool checkWorthIt = s.lastTry == 1 || s.unanswered.count > 0 || !tcp.HeardJustNow();
        if (tcp.isConnected == 1 && checkWorthIt) tcp.DiscardPending();
        if (tcp.isConnected != 1 && !MayConnectAgain(s)) return 0;
        if (platform::SocketSend(tcp.socketHandle, data, static_cast<int>(length)) != static_cast<int>(length)) {
            // The instrument holds part of a request, or the connection is
            // gone: only a fresh connection puts both ends in step again.
            tcp.Drop();
            return 0;
        }
        return 1;
    }
    // No port: nothing to send; the receive then reports "Comm Not Open".
    if (!SerialOpen(s)) return 1;
    // Also throws away stale bytes of an earlier, late reply.
    platform::SerialPurge(s.serialHandle);
    // A write that times out may still report success, with fewer bytes.
    uint32_t written = 0;
    return platform::SerialWrite(s.serialHandle, data, length, &written) && written == length ? 1 : 0;
}

int SendPacket(DeviceSession& s) {
    Packet& p = s.txPacket;
    p.header.statusWord = s.hostStatusWord;
    std::memcpy(p.header.magic, kMagic, sizeof kMagic);
    p.header.byteOrderMarker = kByteOrderMarker;
    p.header.reserved = 0;
    p.header.payloadChecksum = PayloadChecksum(p);
    p.header.headerChecksum = HeaderChecksum(p);
    int32_t length = p.header.payloadLength;
    s.requestCode = p.header.commandWord >> 16;
    TraceRequest(s);
    SwapHeaderWords(p, s.swapBytes);
    // A length outside the payload area would send bytes from beyond it.
    if (length < 0 || length > kMaxPayload) return 0;
    return WriteLink(s, &p, static_cast<uint32_t>(kHeaderSize + length));
}

namespace {

// One whole packet: header, length, payload and both checksums. With
// learnOrder the packet's byte-order marker sets swapBytes.
Reception ReceiveOnePacket(DeviceSession& s, uint32_t start, uint32_t timeoutMs, bool learnOrder) {
    Reception header = ReceiveHeader(s, start, timeoutMs);
    if (header != Reception::Accepted) return header;
    int orderBefore = s.swapBytes;
    if (learnOrder) DetectByteOrder(s);
    SwapHeaderWords(s.rxPacket, s.swapBytes);
    uint32_t receivedHeaderSum = s.rxPacket.header.headerChecksum;
    if (HeaderChecksum(s.rxPacket) != receivedHeaderSum) {
        // A header that fails its check says nothing about the byte order.
        s.swapBytes = orderBefore;
        TraceReply(s, kTraceHeaderBad);
        SetLastError(s, "GetPacket: Header CS Error");
        return Reception::Failed;
    }
    int32_t length = s.rxPacket.header.payloadLength;
    if (length > kMaxPayload) {
        TraceReply(s, kTraceLengthBad);
        SetLastError(s, "GetPacket: Payload Length Error");
        return Reception::Failed;
    }
    if (length <= 0) {
        s.rxPacket.payload[0] = 0;
    } else {
        if (!ReceivePayload(s, length, start, timeoutMs)) return Reception::Failed;
        // Lets a text reply be read as a string; a full area has no room.
        if (length < kMaxPayload) s.rxPacket.payload[length] = 0;
    }
    if (PayloadChecksum(s.rxPacket) != s.rxPacket.header.payloadChecksum) {
        TraceReply(s, kTracePayloadBad);
        SetLastError(s, "GetPacket: Payload CS Error");
        return Reception::Damaged;
    }
    return Reception::Accepted;
}

bool LinkOpen(const DeviceSession& s) { return s.linkIsTcp == 1 ? s.TcpLink.isConnected == 1 : SerialOpen(s); }

uint32_t RepliesOwed(const UnansweredCodes& u) {
    uint32_t owed = 0;
    for (int i = 0; i < u.count; ++i) owed += u.entries[i].replies;
    return owed;
}

// A try that timed out may still be answered: the instrument was slow, not
// deaf. Its late reply then arrives during the retry and is taken for it,
// and the retry's own reply arrives after the next request has gone out;
// when that request has the same command (the size queries of consecutive
// rows do), it is taken as that request's answer, and every later reply is
// one request behind. The purge before sending cannot help, as the reply is
// not there yet. So after an exchange in which a try went unanswered, and
// before the next request, the replies that may still come are awaited and
// dropped, their state bits unread: until as many whole packets as tries
// went unanswered have arrived, or that exchange's own timeout has passed
// since it ended, whichever is first. Only a timeout costs this wait; what
// is sent does not change.
void AwaitOwedReplies(DeviceSession& s) {
    UnansweredCodes& u = UnansweredOnThisLink(s);
    if (!u.awaitDue) return;
    u.awaitDue = false;
    if (!LinkOpen(s)) return;
    int order = s.swapBytes;
    while (RepliesOwed(u) > 0) {
        Reception r = ReceiveOnePacket(s, u.owedSince, u.waitMs, true);
        if (r == Reception::Unanswered || ConnectionDropped(s) || Elapsed(u.owedSince) >= u.waitMs) break;
        // A damaged header may be noise, not a reply; a damaged payload
        // ends a whole packet.
        if (r == Reception::Failed) continue;
        if (r == Reception::Accepted) TraceReply(s, kTraceStale);
        NoteOwedReplyCame(u, s.rxPacket.header.commandWord >> 16);
    }
    // Each late packet carries its own byte order; none of them is the
    // ping reply that sets it for the link.
    s.swapBytes = order;
}

}  // namespace

int GetPacket(DeviceSession& s, uint32_t timeoutMs) {
    uint32_t start = platform::TickCount();
    if (!SerialOpen(s) && s.TcpLink.isConnected != 1) {
        SetLastError(s, "GetPacket: Comm Not Open");
        return 0;
    }
    // Only the reply to a ping tells the instrument's order; its command
    // word is 0 in either order.
    const bool learnOrder = s.txPacket.header.commandWord == 0;
    for (;;) {
        switch (ReceiveOnePacket(s, start, timeoutMs, learnOrder)) {
        case Reception::Failed:
        case Reception::Damaged:
            return 0;
        case Reception::Unanswered:
            NoteUnanswered(s, s.requestCode, timeoutMs);
            return 0;
        case Reception::Accepted:
            break;
        }
        // A reply that came after its request had timed out, and after the
        // wait for it before this request, arrives while this request waits
        // for its own. It is passed over, its state bits unread, and the
        // wait goes on.
        if (PassOverIfLate(s, s.rxPacket.header.commandWord >> 16)) {
            TraceReply(s, kTraceStale);
            continue;
        }
        TraceReply(s, kTraceChecksumsOk);
        NoteReplyTaken(s);
        TakeStatusWord(s);
        return 1;
    }
}

namespace {

// The outcome of the last try. A request tied to the link stops as soon as
// its connection is gone: a retry would have to open a new one.
ExchangeOutcome TryUpTo(DeviceSession& s, uint32_t timeoutMs, unsigned tries) {
    ExchangeOutcome outcome = ExchangeOutcome::Lost;
    for (unsigned i = 0; i < tries; ++i) {
        // Transmit looked before the first try.
        if (i > 0 && RefusedOnStop(s)) return ExchangeOutcome::Lost;
        s.lastTry = i + 1 == tries ? 1 : 0;
        // A ping reply may change swapBytes; the request must be turned
        // back with the order it was sent in.
        int sentOrder = s.swapBytes;
        outcome = TryOnce(s, timeoutMs);
        if (outcome == ExchangeOutcome::Answered) return outcome;
        TraceFailure(s);
        SwapHeaderWords(s.txPacket, sentOrder);
        // No retry can follow on a new connection: ended without the pause.
        if (s.tiedToLink && ConnectionDropped(s)) return ExchangeOutcome::LinkLost;
        PauseWithFreshEvent(kRetryPauseMs);
    }
    return outcome;
}

}  // namespace

int Transmit(DeviceSession& s, uint32_t timeoutMs, unsigned tries) {
    s.lastOutcome = ExchangeOutcome::Lost;
    // Stopped: no exchange begins, and the caller fails as on no reply.
    if (RefusedOnStop(s)) return 0;
    if (tries == 0) return 0;
    AwaitOwedReplies(s);
    s.lastOutcome = TryUpTo(s, timeoutMs, tries);
    s.lastTry = 1;
    // The wait for what this exchange still owes counts from its end.
    UnansweredCodes& u = UnansweredOnThisLink(s);
    if (u.awaitDue) u.owedSince = platform::TickCount();
    return s.lastOutcome == ExchangeOutcome::Answered ? 1 : 0;
}
