#pragma once
// The command line: slash options, each decided by its second character.

inline constexpr int kOptionTextSize = 64;
inline constexpr int kDriveAnswerSize = 20;

enum class OptionsOutcome {
    Run,          // go on with the run
    ShowHelp,     // /?, /H: print the help text, exit 0
    NoDriveChosen // /D answered without DRIVEA or DRIVEB: exit 0 silently
};

// Examines the arguments from first to last, setting the run flags, the
// accepted device codes and optionText (the message of the last option that
// has one, else "None"). /D asks for the drive on the console.
OptionsOutcome ParseOptions(int argc, const char* const* argv, char optionText[kOptionTextSize]);

// The help text, console only.
void PrintHelp();
