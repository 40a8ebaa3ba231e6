// The option loop through ParseOptions, with any arguments and any console
// answer to the /D question.
//
// The flags are process-wide, so each run starts them from 0. Afterwards
// every flag is 0 or 1, the forced port is 0 or a port from 1 to 256 that
// /1 to /4 or /C<n> named (and its message names the same port), the accepted
// device list still ends in 0, and the option text is terminated and is
// "None" or one of the option messages; an outcome other than going on
// needs the argument that asks for it, and /L anywhere asks for no drive.
// A refused command line names its /C argument, sets no flag and asks
// nothing; one that goes on carries no refusal.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/run_flags.h"
#include "ops/discovery.h"
#include "platform/memory/memory_platform.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr std::size_t kMostArguments = 8;
constexpr std::size_t kLongestArgument = 12;
constexpr int kHighestForcedPort = 256;  // /C256

constexpr const char* kMessages[] = {
    "None",
    "Auto Format Enabled.",
    "Drive A to be formatted",
    "Drive B to be formatted",
    "Forcing Version Update.",
    "Overriding Power Supply Check.",
    "ZEDu in VODu Enabled.",
    "List and Check Only.",
    "Verifying After Restart.",
};

void ClearRunFlags() {
    forceUpdate = autoFormat = ignorePower = forcedPort = formatDriveA = formatDriveB = listOnly = verifyAfter = 0;
    AllowedDeviceCodes[kVoduSlot] = 0;
}

bool IsFlag(int value) { return value == 0 || value == 1; }

bool IsOptionMessage(const char* text) {
    for (const char* message : kMessages) {
        if (std::strcmp(text, message) == 0) return true;
    }
    if (std::strncmp(text, "Forcing Comm Port to ", 21) == 0) {
        char expected[kOptionTextSize];
        std::snprintf(expected, sizeof expected, "Forcing Comm Port to %d.", forcedPort);
        return forcedPort >= 1 && std::strcmp(text, expected) == 0;
    }
    return false;
}

bool HasOption(const std::vector<std::string>& arguments, const char* keys) {
    for (const std::string& a : arguments) {
        if (a.size() >= 2 && a[0] == '/' && a[1] != '\0' && std::strchr(keys, a[1]) != nullptr) return true;
    }
    return false;
}

bool NoFlagSet() {
    return forceUpdate == 0 && autoFormat == 0 && ignorePower == 0 && forcedPort == 0 && formatDriveA == 0 &&
           formatDriveB == 0 && listOnly == 0 && verifyAfter == 0 && AllowedDeviceCodes[kVoduSlot] == 0;
}

void CheckRefusal(OptionsOutcome outcome, const char* refusal, const char* optionText,
                  const std::vector<std::string>& arguments) {
    fuzz::Require(fuzz::IsTerminatedWithin(refusal, kOptionRefusalSize), "the refusal stays terminated");
    if (outcome != OptionsOutcome::Refused) {
        fuzz::Require(refusal[0] == '\0', "a command line that goes on carries no refusal");
        return;
    }
    fuzz::Require(HasOption(arguments, "Cc"), "only a /C argument is refused");
    fuzz::Require(refusal[0] == '/', "the refusal names the argument");
    fuzz::Require(NoFlagSet() && std::strcmp(optionText, "None") == 0, "a refused command line sets nothing");
}

void CheckOutcome(OptionsOutcome outcome, const char* optionText, const std::vector<std::string>& arguments) {
    fuzz::Require(fuzz::IsTerminatedWithin(optionText, kOptionTextSize), "the option text stays terminated");
    fuzz::Require(IsOptionMessage(optionText), "the option text is None or an option's message");
    fuzz::Require(IsFlag(forceUpdate) && IsFlag(autoFormat) && IsFlag(ignorePower) && IsFlag(formatDriveA) &&
                      IsFlag(formatDriveB) && IsFlag(listOnly) && IsFlag(verifyAfter),
                  "the run flags are 0 or 1");
    fuzz::Require(forcedPort >= 0 && forcedPort <= kHighestForcedPort, "only /1 to /4 and /C1 to /C256 force a port");
    fuzz::Require(AllowedDeviceCodes[kVoduSlot] == 0 || AllowedDeviceCodes[kVoduSlot] == kCodeVodu,
                  "/R adds the VODu code and nothing else");
    fuzz::Require(AllowedDeviceCodes[kAllowedCodeSlots - 1] == 0, "the accepted device list stays terminated");
    if (outcome == OptionsOutcome::ShowHelp) fuzz::Require(HasOption(arguments, "?Hh"), "help needs /? or /H");
    if (outcome == OptionsOutcome::NoDriveChosen) fuzz::Require(HasOption(arguments, "Dd"), "a drive question needs /D");
    // /L anywhere on the line means nothing is formatted: no drive is asked for.
    if (HasOption(arguments, "Ll")) {
        fuzz::Require(outcome != OptionsOutcome::NoDriveChosen, "/L asks for no drive");
        if (outcome == OptionsOutcome::Run) {
            fuzz::Require(listOnly == 1, "/L sets the listing");
            fuzz::Require(formatDriveA == 0 && formatDriveB == 0, "/L formats no drive");
        }
    }
    if (!HasOption(arguments, "1234AaCcDdFfLlPpRrVv")) {
        fuzz::Require(std::strcmp(optionText, "None") == 0, "without options the text stays None");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<std::string> arguments;
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(0, kMostArguments);
    for (std::size_t i = 0; i < count; ++i) arguments.push_back(in.ConsumeRandomLengthString(kLongestArgument));
    const std::string console = in.ConsumeRemainingBytesAsString();

    platform::memory::Reset();
    platform::memory::SetConsoleInput(console.data(), console.size());
    ClearRunFlags();
    std::vector<const char*> argv = {"qsaupdate"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    char optionText[kOptionTextSize];
    std::memset(optionText, 'x', sizeof optionText);
    char refusal[kOptionRefusalSize];
    std::memset(refusal, 'x', sizeof refusal);
    const OptionsOutcome outcome = ParseOptions(static_cast<int>(argv.size()), argv.data(), optionText, refusal);
    CheckOutcome(outcome, optionText, arguments);
    CheckRefusal(outcome, refusal, optionText, arguments);
    return 0;
}
