#pragma once
#include <cstdint>

#include "link/session.h"

inline constexpr int kDriveA = 0;
inline constexpr int kDriveB = 1;
// DownloadFile sends a file in pieces of this many bytes, one request each.
inline constexpr uint32_t kWriteChunkSize = 256;

int DownloadFile(DeviceSession& session, const char* name, const uint8_t* data, uint32_t length,
                 const char* label);
// The size the instrument reports, 0 when it is absent or the exchange failed.
int32_t QueryFileSize(DeviceSession& session, const char* name);
// The same query, telling the two apart: 1 when the instrument answered with
// a size (0 or below means absent), 0 when it did not, the reason in lastError.
int ReadFileSize(DeviceSession& session, const char* name, int32_t& size);
int ReadFileHeader(DeviceSession& session, uint8_t destination[4]);
int Format(DeviceSession& session, int drive);
// Reply wait for the commit of a file of this length: the instrument writes
// the whole file before it answers.
uint32_t CommitTimeoutMs(uint32_t fileLength);
