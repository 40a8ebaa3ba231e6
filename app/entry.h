#pragma once
// The whole program: start-up, then the run sequence. Returns the exit code.
int QsaUpdateMain(int argc, const char* const* argv);
