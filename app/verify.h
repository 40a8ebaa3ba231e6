#pragma once
// /V: after the final restart, the instrument is found again where it was
// and listed as /L lists it, so the run itself confirms that it came back
// and holds the package.

inline constexpr int kVerifyReasonSize = 96;

// 1 when the instrument answered again and every row and the package stamp
// are current; 0 otherwise, with the reason for the result line in reason.
int VerifyAfterRestart(char (&reason)[kVerifyReasonSize]);
