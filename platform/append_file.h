#pragma once
// Files that only grow: the log and the depot's record. Several updaters
// started from one folder (one per instrument on a bench) append to the same
// files at the same time, so each write must land whole at the end of the
// file as it is at that moment, never at an end one process saw earlier.
#include <cstddef>
#include <cstdint>

namespace platform {

using AppendFile = std::intptr_t;
inline constexpr AppendFile kNoAppendFile = -1;

// Opens the file for appending only, creating it when missing; other
// processes may read and append meanwhile. created (when given) tells
// whether this open made the file, so exactly one writer adds its header.
// kNoAppendFile when it cannot be opened (read-only folder, locked file).
AppendFile AppendFileOpen(const char* path, bool* created = nullptr);
// Writes the bytes in one append that the system places at the end of the
// file. false when the write failed or fell short.
bool AppendFileWrite(AppendFile file, const char* data, std::size_t length);
void AppendFileClose(AppendFile file);

}  // namespace platform
