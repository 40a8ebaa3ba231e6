#pragma once
#include <cstdint>

#include "link/session.h"

inline constexpr int kDriveA = 0;
inline constexpr int kDriveB = 1;
// DownloadFile sends a file in pieces of this many bytes, one request each.
inline constexpr uint32_t kWriteChunkSize = 256;

int DownloadFile(DeviceSession& session, const char* name, const uint8_t* data, uint32_t length,
                 const char* label);
// How a query about a file ended, judged on the exchange's last try. Only
// an exchange whose last try brought no valid reply (it timed out, failed
// its checksums or lost its connection), or a reply too short to carry what
// was asked, leaves the file in doubt; an error status is the instrument's
// answer, and says the file cannot be read.
enum FileAnswer {
    FILE_UNANSWERED = 0,  // nothing is known; the reason is in lastError
    FILE_ANSWERED = 1,    // the reply carries what was asked
    FILE_REFUSED = 2,     // a valid reply with an error status
    // A header read whose connection was lost: the file its size query
    // named is known only to that connection, so the size is asked again.
    FILE_LINK_LOST = 3,
};

// The size the instrument reports, 0 when it is absent or the exchange failed.
int32_t QueryFileSize(DeviceSession& session, const char* name);
// The same query, telling them apart (a FileAnswer). Answered: size is the
// reported size (0 or below means absent); otherwise size is 0.
int ReadFileSize(DeviceSession& session, const char* name, int32_t& size);
// The first 4 bytes of the file the last size query named: 1 when read, 0
// otherwise, the destination then left as it was.
int ReadFileHeader(DeviceSession& session, uint8_t destination[4]);
// The same read as a FileAnswer.
int ReadFileHeaderAnswer(DeviceSession& session, uint8_t destination[4]);
int Format(DeviceSession& session, int drive);
// Reply wait for the commit of a file of this length: the instrument writes
// the whole file before it answers.
uint32_t CommitTimeoutMs(uint32_t fileLength);
