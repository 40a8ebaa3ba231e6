/*
 * Takes a run from its command line to a connected, accepted instrument, or to the exit code that
 * ends it. Help and an unchosen drive end before anything is logged. A refused option is logged
 * only after the run header, so the record still names it. The package is loaded and the serial
 * ports searched; the network is asked for only when no port answers and no stop was asked. The
 * instrument's device code decides last, and a VODu needs the technician's consent.
 */
#include "app/startup.h"

#include <cstdio>

#include "app/address.h"
#include "report/console.h"
#include "app/options.h"
#include "report/result.h"
#include "app/run_flags.h"
#include "report/time_text.h"
#include "link/network_lookup.h"
#include "link/session.h"
#include "ops/discovery.h"
#include "package/manifest.h"
#include "package/version_stamp.h"
#include "platform/stop.h"

namespace {

// Ends start-up without going on: proceed and startTime keep their defaults of 0, so only exitCode
// matters.
StartupResult Stop(int exitCode) {
    StartupResult result;
    result.exitCode = exitCode;
    return result;
}

// A start-up that got past the command line and cannot go on.
StartupResult Fail(const char* reason) {
    EndRun(RunEnd::Failed, reason);
    return Stop(1);
}

void LogRunHeader(const char* optionText, int64_t startTime) {
    LogPrint(".......................................................\n");
    ConsolePrint("Quenthora, K70 QSA Upgrade Application\n");
    LogPrint("User Changed Option : %s\n", optionText);
    char timeText[kTimeTextSize];
    FormatTimeText(startTime, timeText);
    LogPrint("Start time is %s", timeText);
}

// No instrument on the serial ports: ask for an address and look there.
int FindInstrumentOnNetwork() {
    ConsolePrint("ERROR: Quenthora Device Not Found on any Com Port.\n");
    ConsolePrint("Enter IP Address: ");
    char line[kAddressLineSize] = {};
    ReadConsoleLine(line, sizeof line);
    char address[kAddressTextSize] = {};
    // The port stays kDefaultInstrumentPort unless ParseAddressLine replaces it.
    uint16_t port = kDefaultInstrumentPort;
    // An unparsable line returns 0 before the session is marked as TCP.
    if (!ParseAddressLine(line, address, &port)) return 0;
    // Exchanges pick their transport by linkIsTcp, so it is set before the lookup talks to the
    // address.
    theSession.linkIsTcp = 1;
    NoteNetworkLink(address, port);
    StatusPrint("Looking for K70QSA at %s:%d\r\n", address, port);
    // Only a result of exactly 1 counts as found.
    if (FindNetworkDevice(theSession, AllowedDeviceCodes, address, port) == 1) {
        LogPrint("K70QSA Found at %s:%d          \n", address, port);
        return 1;
    }
    LogPrint("ERROR: K70 QSA Not Found at %s:%d          \n", address, port);
    return 0;
}

// A VODu becomes a ZEDu only with the technician's explicit consent.
int ConfirmVoduConversion() {
    ConsolePrint("\n*******************************************************\n");
    ConsolePrint("You are about to convert your VODu to use ZEDu firmware\n");
    ConsolePrint("*******************************************************\n");
    ConsolePrint("Do you want to proceed? (Y or N):");
    const int key = ReadKeyEcho();
    ConsolePrint("\n");
    // Any other key, ENTER included, declines.
    return key == 'Y' || key == 'y';
}

// The reason the result line gives when the device-code check stops a run.
const char* DeviceCodeRefusal(uint32_t deviceCode) {
    // Static so the returned text outlives the call; each call overwrites the last one.
    static char text[48];
    // A VODu reaching here was declined, since CheckDeviceCode accepts a VODu only on consent.
    if (deviceCode == kCodeVodu) return "VODu conversion declined";
    // %8.8x pads to eight hex digits, e.g. 0x1f gives "incorrect device code 0x0000001f".
    std::snprintf(text, sizeof text, "incorrect device code 0x%8.8x", deviceCode);
    return text;
}

}  // namespace

int CheckDeviceCode(uint32_t deviceCode) {
    switch (deviceCode) {
    case kCodeQsa:
        ConsolePrint("K70 QSA / K70 ZEDu Quenthora Device Code Found\n");
        return 1;
    case kCodeDoro:
        ConsolePrint("K70 DORo Quenthora Device Code Found\n");
        return 1;
    case kCodeVodu:
        ConsolePrint("K70 VODu Quenthora Device Code Found\n");
        return ConfirmVoduConversion();
    default:
        ConsolePrint("Incorrect Quenthora Device Code of 0x%8.8x.\n", deviceCode);
        return 0;
    }
}

StartupResult RunStartup(int argc, const char* const* argv) {
    char optionText[kOptionTextSize];
    char refusal[kOptionRefusalSize];
    const OptionsOutcome options = ParseOptions(argc, argv, optionText, refusal);
    // Run and Refused both go on to the logged header; only help and an unchosen drive stop here,
    // with exit 0.
    switch (options) {
    case OptionsOutcome::ShowHelp:
        PrintHelp();
        return Stop(0);
    case OptionsOutcome::NoDriveChosen:
        return Stop(0);
    case OptionsOutcome::Run:
    case OptionsOutcome::Refused:
        break;
    }

    StartupResult result;
    // Taken once, so the header, the record and the run sequence's duration share one start.
    result.startTime = CalendarNow();
    LogRunHeader(optionText, result.startTime);
    NoteRunStart(result.startTime);
    char packageVersion[kVersionTextSize];
    PackageVersionText(packageVersion);
    NotePackageVersion(packageVersion);
    if (options == OptionsOutcome::Refused) {
        LogPrint("ERROR: Option %s\n", refusal);
        return Fail(nullptr);
    }

    // A package that fails to load stops the run before any port is searched.
    if (!LoadPackage()) {
        LogPrint("ERROR: Failed to Load All Resources.\n");
        return Fail(nullptr);
    }

    StatusPrint("Searching Comm Ports for Quenthora Device.");
    comPortFound = SearchComPorts(AllowedDeviceCodes, theSession, forcedPort);
    // A search cut short by a stop asks for no address.
    if (comPortFound != 0) {
        LogPrint("Quenthora Device Found on Com #%d.          \n", comPortFound);
        NoteSerialLink(comPortFound);
    } else if (platform::StopRequested() || !FindInstrumentOnNetwork()) {
        return Fail("no instrument found");
    }

    // Noted before the check, so a refused instrument still appears in the record with its code.
    NoteInstrumentReached(theSession.deviceCode);
    if (!CheckDeviceCode(theSession.deviceCode)) return Fail(DeviceCodeRefusal(theSession.deviceCode));
    // Only this path sets proceed; every earlier return leaves it 0.
    result.proceed = 1;
    return result;
}
