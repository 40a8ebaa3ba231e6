#pragma once
// /V: after the final restart, the instrument is found again where it was
// and listed as /L lists it, so the run itself confirms that it came back
// and holds the package.

#include "package/update_choices.h"

inline constexpr int kVerifyReasonSize = 96;

// 1 when the instrument answered again and every row and the package stamp
// are current; 0 otherwise, with the reason for the result line in reason.
// choices: the update's own (its port is where the instrument is looked for).
int VerifyAfterRestart(const UpdateChoices& choices, char (&reason)[kVerifyReasonSize]);
