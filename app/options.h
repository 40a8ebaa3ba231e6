#pragma once
// The command line: slash options, each decided by its second character.

inline constexpr int kOptionTextSize = 64;
inline constexpr int kDriveAnswerSize = 20;
inline constexpr int kOptionRefusalSize = 160;

enum class OptionsOutcome {
    Run,          // go on with the run
    ShowHelp,     // /?, /H: print the help text, exit 0
    NoDriveChosen, // /D answered without DRIVEA or DRIVEB: exit 0 silently
    Refused        // an argument cannot be used as typed: exit 1, nothing searched
};

// Examines the arguments from first to last, setting the run flags, the
// accepted device codes and optionText (the message of the last option that
// has one, else "None"). /D asks for the drive on the console. A /C that
// names no usable port is refused before anything else happens (no drive
// question, no flag set), with the argument and the reason in refusal:
// searching every port instead could take another window's instrument.
OptionsOutcome ParseOptions(int argc, const char* const* argv, char optionText[kOptionTextSize],
                            char (&refusal)[kOptionRefusalSize]);

// The help text, console only.
void PrintHelp();
