#pragma once
#include <cstdint>

#include "link/session.h"

inline constexpr int kDriveA = 0;
inline constexpr int kDriveB = 1;

int DownloadFile(DeviceSession& session, const char* name, const uint8_t* data, uint32_t length,
                 const char* label);
int32_t QueryFileSize(DeviceSession& session, const char* name);
int ReadFileHeader(DeviceSession& session, uint8_t destination[4]);
int Format(DeviceSession& session, int drive);
// Reply wait for the commit of a file of this length: the instrument writes
// the whole file before it answers.
uint32_t CommitTimeoutMs(uint32_t fileLength);
