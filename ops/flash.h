#pragma once
#include <cstdint>

#include "link/session.h"
#include "ops/srec.h"

inline constexpr int kFlashFitTextSize = 256;

// 1 when EraseFlash knows how to erase this instrument's flash (its type was
// recognised); an unknown flash is never erased, so never programmed.
int IsFlashErasable(const DeviceSession& session);
// 1 when every S3 record of the image lies in the area EraseFlash erases on
// this instrument's flash; otherwise 0, and reason names the first record
// outside, the area and the flash type. A flash that cannot be erased fits
// nothing and is EraseFlash's to refuse: this returns 1 for it.
int ImageFitsFlash(const DeviceSession& session, const uint8_t* image, uint32_t length,
                   char (&reason)[kFlashFitTextSize]);
// The same, before an erase: a refused image is logged as an error line.
int CheckImageFitsFlash(const DeviceSession& session, const uint8_t* image, uint32_t length);
int EraseFlash(DeviceSession& session);
int ProgramFlash(DeviceSession& session, const uint8_t* image, uint32_t length, const char* label);
