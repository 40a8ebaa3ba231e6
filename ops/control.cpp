// The small requests around an update: clock, serial speed, restart, update
// state and the option memory.
#include "ops/control.h"

#include <ctime>
#include <cstring>

#include "report/console.h"
#include "link/exchange.h"
#include "link/serial_link.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kControlTimeoutMs = 3000;
constexpr unsigned kControlTries = 3;
// A reset request is never repeated: the instrument may restart before its
// reply is complete.
constexpr unsigned kResetTries = 1;
constexpr int kWordSize = 4;
constexpr int kOptMemBytes = 4;
constexpr uint32_t kOptMemStart = 0;
// The instrument counts its clock from the start of 1998, local time.
constexpr int kEpochYear = 1998;

int SendControl(DeviceSession& session) { return Transmit(session, kControlTimeoutMs, kControlTries); }

}  // namespace

long long ClockValueSince1998(int year, int month, int day, int hour, int minute, int second) {
    // Both times as standard time: the instrument's clock knows no daylight
    // saving, so every day counts 86400 s whatever the season.
    std::tm now = {};
    now.tm_year = year - 1900;
    now.tm_mon = month - 1;
    now.tm_mday = day;
    now.tm_hour = hour;
    now.tm_min = minute;
    now.tm_sec = second;
    now.tm_isdst = 0;
    std::time_t nowSeconds = std::mktime(&now);
    std::tm epoch = {};
    epoch.tm_year = kEpochYear - 1900;
    epoch.tm_mday = 1;
    epoch.tm_isdst = 0;
    std::time_t epochSeconds = std::mktime(&epoch);
    if (nowSeconds == static_cast<std::time_t>(-1) || epochSeconds == static_cast<std::time_t>(-1)) {
        return -1;
    }
    return static_cast<long long>(nowSeconds) - static_cast<long long>(epochSeconds);
}

int SetDateTime(DeviceSession& session) { return SetDateTimeTo(session, platform::LocalNow()); }

int SetDateTimeTo(DeviceSession& session, const platform::LocalDateTime& now) {
    long long value = ClockValueSince1998(now.year, now.month, now.day, now.hour, now.minute, now.second);
    // The instrument counts from 1998 on: an earlier PC clock has no value to
    // send, and the technician must learn why the clock kept its old time.
    if (value < 0) {
        LogPrint("Instrument Clock Not Set: PC Clock %02d/%02d/%04d %02d:%02d:%02d is before 01/01/%04d\n",
                 now.month, now.day, now.year, now.hour, now.minute, now.second, kEpochYear);
        return 0;
    }
    BeginRequest(session, CMD_SET_DATE_TIME, kWordSize);
    PutLinkWord(session.txPacket.payload, static_cast<uint32_t>(value), session.swapBytes);
    if (!SendControl(session)) {
        LogPrint("ERROR: SetDateTime: %s\n", session.lastError);
        return 0;
    }
    LogPrint("Time Set to %02d/%02d/%04d %02d:%02d:%02d.%d\n", now.month, now.day, now.year, now.hour,
             now.minute, now.second, now.millisecond);
    return 1;
}

int ChangeBaudRate(DeviceSession& session) {
    if (session.linkIsTcp) {
        return 1;  // a network link has no speed to change
    }
    BeginRequest(session, CMD_SET_BAUD, kWordSize);
    PutLinkWord(session.txPacket.payload, kFinalBaudRate, session.swapBytes);
    if (!SendControl(session)) {
        return 0;
    }
    // The instrument answers at the old speed, then switches.
    platform::SleepMs(kRunPauses.afterBaudSwitchMs);
    return 1;
}

void ResetDevice(DeviceSession& session) {
    BeginRequest(session, CMD_RESET, 0);
    Transmit(session, kControlTimeoutMs, kResetTries);
    platform::SleepMs(kRunPauses.afterResetMs);
    CloseLink(session);
}

int SetUpdateState(DeviceSession& session, int value) {
    // Sent as raw bytes, not as a numeric word: the instrument reads the last
    // byte whatever its byte order.
    BeginRequest(session, CMD_UPDATE_STATE, kWordSize);
    std::memset(session.txPacket.payload, 0, kWordSize);
    session.txPacket.payload[kWordSize - 1] = value != 0 ? 1 : 0;
    return SendControl(session);
}

int ReadOptMem(DeviceSession& session, uint8_t destination[4]) {
    BeginRequest(session, CMD_READ_OPT_MEM, 2 * kWordSize);
    PutLinkWord(session.txPacket.payload, kOptMemStart, session.swapBytes);
    PutLinkWord(session.txPacket.payload + kWordSize, kOptMemBytes, session.swapBytes);
    int ok = SendControl(session);
    if (ok && session.rxPacket.header.payloadLength < kOptMemBytes) {
        SetLastError(session, "Reply Too Short");
        ok = 0;
    }
    if (!ok) {
        LogPrint("ERROR: ReadOptMem: %s\n", session.lastError);
        return 0;
    }
    std::memcpy(destination, session.rxPacket.payload, kOptMemBytes);
    return 1;
}

int WriteOptMem(DeviceSession& session, const uint8_t bytes[4]) {
    BeginRequest(session, CMD_WRITE_OPT_MEM, 2 * kWordSize);
    PutLinkWord(session.txPacket.payload, kOptMemStart, session.swapBytes);
    std::memcpy(session.txPacket.payload + kWordSize, bytes, kOptMemBytes);
    if (!SendControl(session)) {
        LogPrint("ERROR: WriteOptMem: %s\n", session.lastError);
        return 0;
    }
    return 1;
}
