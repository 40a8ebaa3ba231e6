// The identification reply through ParseIdentification.
//
// The text is cut to what the exchange can deliver and NUL-terminated in a
// block of exactly that size, so a search that runs past the terminator is
// caught. Every field must stay terminated within its 32 characters, and
// the values must have the shape they are read for.
#include <cctype>
#include <cstring>
#include <memory>

#include "ops/identify.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kLongestText = kMaxPayload - 1;
constexpr const char* kNoMac = "ERROR: No MAC in WhoAreYou";
constexpr const char* kUnknown = "Unknown";

bool HasWhiteSpace(const char* text) {
    for (; *text != '\0'; ++text) {
        if (std::isspace(static_cast<unsigned char>(*text))) return true;
    }
    return false;
}

bool IsKnownFlashClass(int blocks) {
    if (blocks == 0) return true;
    for (int i = 0; i < kFlashTypeCount; ++i) {
        if (FlashTypeTable[i].blocks == blocks) return true;
    }
    return false;
}

void CheckFields(const DeviceSession& s, const char* text) {
    fuzz::RequireTextsTerminated(s);
    for (const char* token : {s.model, s.bootLoader, s.hardwareVersion, s.flashId}) {
        fuzz::Require(!HasWhiteSpace(token), "a token value holds no white space");
    }
    fuzz::Require(std::strstr(s.opName, "\r\n") == nullptr, "the operator name ends at its line end");
    fuzz::Require(IsKnownFlashClass(s.flashBlocks), "the flash class comes from the table");
    fuzz::Require((s.flashBlocks == 0) == (std::strcmp(s.flashType, kUnknown) == 0),
                  "an unknown flash is named Unknown and has no blocks");
    const bool hasMac = std::strstr(text, "MAC =") != nullptr;
    fuzz::Require(hasMac ? !HasWhiteSpace(s.macAddress) : std::strcmp(s.macAddress, kNoMac) == 0,
                  "the MAC address is a token, or the no-MAC text");
    if (std::strcmp(s.appVersionText, kUnknown) == 0) {
        fuzz::Require(s.appVersion == 0, "an unknown application version is 0");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::size_t length = size < kLongestText ? size : kLongestText;
    std::unique_ptr<char[]> text(new char[length + 1]);
    if (length > 0) std::memcpy(text.get(), data, length);
    text[length] = '\0';
    auto session = std::make_unique<DeviceSession>();
    ParseIdentification(*session, text.get());
    CheckFields(*session, text.get());
    return 0;
}
