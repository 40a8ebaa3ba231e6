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
// processes may read and append meanwhile. kNoAppendFile when it cannot be
// opened (read-only folder, locked file).
AppendFile AppendFileOpen(const char* path);
// Writes the bytes in one append that the system places at the end of the
// file. false when the write failed or fell short.
bool AppendFileWrite(AppendFile file, const char* data, std::size_t length);
// The same for a file that begins with a header line: when the file is
// still empty, the header goes first, in the same append as the data.
// Writers of one file that all use this call take turns (a lock the system
// drops with the handle), so exactly one of them finds the file empty,
// whoever created it: a process that created the file but has not written
// yet cannot have another's row land before its header.
bool AppendFileWriteUnderHeader(AppendFile file, const char* header, std::size_t headerLength, const char* data,
                                std::size_t length);
void AppendFileClose(AppendFile file);

}  // namespace platform
