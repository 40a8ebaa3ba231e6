// Identification: what the instrument says about itself, and which flash
// it carries.
#include "ops/identify.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "link/exchange.h"

const FlashTypeRow FlashTypeTable[] = {
    {"0089/8893", "Intel B3 1 MByte", 16},
    {"0089/8891", "Intel B3 2 MByte", 32},
    {"0089/8897", "Intel B3 4 MByte", 64},
    {"0089/88C5", "Intel C3 4 MByte", 64},
    {"0020/88BB", "Numonyx 4 MByte", 64},
    {"3750/3750", "Rabbit 512 KByte", 1},
};
const int kFlashTypeCount = static_cast<int>(sizeof(FlashTypeTable) / sizeof(FlashTypeTable[0]));

namespace {

constexpr uint32_t kWhoAreYouTimeoutMs = 3000;
constexpr unsigned kWhoAreYouTries = 3;
constexpr const char* kUnknown = "Unknown";
constexpr int kVersionParts = 4;

// Copies at most kIdTextSize - 1 characters; longer values are cut.
void CopyIdText(char (&field)[kIdTextSize], const char* text, std::size_t length) {
    if (length > kIdTextSize - 1) {
        length = kIdTextSize - 1;
    }
    std::memcpy(field, text, length);
    field[length] = '\0';
}

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

const char* SkipBlanks(const char* p) {
    while (*p != '\0' && IsBlank(*p)) {
        ++p;
    }
    return p;
}

// The value after a key: the instrument pads around "=" freely, so any run
// of white space is skipped, then one token up to the next white space is
// taken. A key with nothing after it leaves the field as it was.
void ReadTokenAfterKey(const char* text, const char* key, char (&field)[kIdTextSize]) {
    const char* at = std::strstr(text, key);
    if (at == nullptr) {
        return;
    }
    const char* start = SkipBlanks(at + std::strlen(key));
    const char* end = start;
    while (*end != '\0' && !IsBlank(*end)) {
        ++end;
    }
    if (end != start) {
        CopyIdText(field, start, static_cast<std::size_t>(end - start));
    }
}

// The operator name keeps its blanks: everything up to the line's CR LF.
void ReadOpName(const char* text, char (&field)[kIdTextSize]) {
    static constexpr const char* kKey = "Op Name = ";
    const char* at = std::strstr(text, kKey);
    if (at == nullptr) {
        return;
    }
    const char* start = at + std::strlen(kKey);
    const char* end = std::strstr(start, "\r\n");
    std::size_t length = end != nullptr ? static_cast<std::size_t>(end - start) : std::strlen(start);
    CopyIdText(field, start, length);
}

// One decimal number as a C "%d" conversion reads it (leading white space,
// optional sign); refuses numbers that do not fit an int.
const char* ReadDecimal(const char* p, int& value) {
    p = SkipBlanks(p);
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return nullptr;
    }
    long long magnitude = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        magnitude = magnitude * 10 + (*p - '0');
        if (magnitude > 2147483647LL) {
            return nullptr;
        }
        ++p;
    }
    value = static_cast<int>(negative ? -magnitude : magnitude);
    return p;
}

// "a.b.c.d" after the key; false unless all four numbers are there.
bool ReadVersionNumbers(const char* p, int (&numbers)[kVersionParts]) {
    for (int i = 0; i < kVersionParts; ++i) {
        if (i > 0) {
            if (*p != '.') {
                return false;
            }
            ++p;
        }
        p = ReadDecimal(p, numbers[i]);
        if (p == nullptr) {
            return false;
        }
    }
    return true;
}

void ReadAppVersion(DeviceSession& session, const char* text) {
    static constexpr const char* kKey = "Micro App Version =";
    const char* at = std::strstr(text, kKey);
    int n[kVersionParts] = {};
    if (at == nullptr || !ReadVersionNumbers(at + std::strlen(kKey), n)) {
        session.appVersion = 0;
        std::snprintf(session.appVersionText, sizeof session.appVersionText, "%s", kUnknown);
        return;
    }
    session.appVersion = (static_cast<uint32_t>(n[0]) << 24) | (static_cast<uint32_t>(n[1]) << 16) |
                         (static_cast<uint32_t>(n[2]) << 8) | static_cast<uint32_t>(n[3]);
    std::snprintf(session.appVersionText, sizeof session.appVersionText, "%02d.%02d.%02d.%02d", n[0],
                  n[1], n[2], n[3]);
}

void AppendLastError(DeviceSession& session, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void AppendLastError(DeviceSession& session, const char* format, ...) {
    std::size_t used = std::strlen(session.lastError);
    if (used + 1 >= sizeof session.lastError) {
        return;
    }
    va_list args;
    va_start(args, format);
    std::vsnprintf(session.lastError + used, sizeof session.lastError - used, format, args);
    va_end(args);
}

void BuildSummary(DeviceSession& session, const char* text) {
    SetLastError(session, "Model: %s, Flash ID is %s\n", session.model, session.flashId);
    AppendLastError(session, "Bootloader: %s, Application is %s\n", session.bootLoader,
                    session.appVersionText);
    if (IdentifyFlash(session) != 0) {
        AppendLastError(session, "Flash Type: %s, Hardware is %s\n", session.flashType,
                        session.hardwareVersion);
    } else {
        AppendLastError(session, "ERROR: Flash Type: %s, Hardware: %s\n", session.flashType,
                        session.hardwareVersion);
    }
    if (std::strstr(text, "MAC =") != nullptr) {
        ReadTokenAfterKey(text, "MAC =", session.macAddress);
        AppendLastError(session, "MAC Address: %s\n", session.macAddress);
    } else {
        std::snprintf(session.macAddress, sizeof session.macAddress, "%s",
                      "ERROR: No MAC in WhoAreYou");
    }
}

}  // namespace

int IdentifyFlash(DeviceSession& session) {
    for (const FlashTypeRow& row : FlashTypeTable) {
        if (std::strstr(session.flashId, row.identifier) != nullptr) {
            std::snprintf(session.flashType, sizeof session.flashType, "%s", row.description);
            session.flashBlocks = row.blocks;
            return session.flashBlocks;
        }
    }
    std::snprintf(session.flashType, sizeof session.flashType, "%s", kUnknown);
    session.flashBlocks = 0;
    return 0;
}

void ParseIdentification(DeviceSession& session, const char* replyText) {
    // Older boot loaders write their keys in upper case; where both forms
    // occur the upper-case one is read last and wins.
    ReadTokenAfterKey(replyText, "Model =", session.model);
    ReadTokenAfterKey(replyText, "MODEL =", session.model);
    ReadTokenAfterKey(replyText, "Boot Loader =", session.bootLoader);
    ReadTokenAfterKey(replyText, "BOOT LOADER =", session.bootLoader);
    ReadOpName(replyText, session.opName);
    ReadAppVersion(session, replyText);
    ReadTokenAfterKey(replyText, "Hardware Version =", session.hardwareVersion);
    ReadTokenAfterKey(replyText, "HARDWARE VERSION =", session.hardwareVersion);
    ReadTokenAfterKey(replyText, "FLASH ID =", session.flashId);
    BuildSummary(session, replyText);
}

int WhoAreYou(DeviceSession& session) {
    std::memset(session.model, 0, sizeof session.model);
    std::memset(session.bootLoader, 0, sizeof session.bootLoader);
    std::memset(session.appVersionText, 0, sizeof session.appVersionText);
    std::memset(session.hardwareVersion, 0, sizeof session.hardwareVersion);
    std::memset(session.opName, 0, sizeof session.opName);
    std::memset(session.flashId, 0, sizeof session.flashId);

    BeginRequest(session, CMD_WHO_ARE_YOU, 0);
    if (!Transmit(session, kWhoAreYouTimeoutMs, kWhoAreYouTries)) {
        return 0;
    }
    // A reply that fills the whole payload area carries no NUL after it, so
    // the text is read from a terminated copy of exactly its length.
    static char text[kMaxPayload + 1];
    int32_t length = session.rxPacket.header.payloadLength;
    std::size_t used = 0;
    if (length > 0) {
        used = static_cast<std::size_t>(length > kMaxPayload ? kMaxPayload : length);
    }
    std::memcpy(text, session.rxPacket.payload, used);
    text[used] = '\0';
    ParseIdentification(session, text);
    return 1;
}
