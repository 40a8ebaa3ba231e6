#pragma once
// Progress at a glance: the console window's title says which instrument a
// window serves and how far its run is, so a bench of several windows can
// be read from the task bar. The status lines and the log stay as they are.
#include <cstdint>

inline constexpr int kTitleSize = 96;
// Before this much progress a remaining time would be a guess.
inline constexpr uint32_t kEstimateAfterMs = 20000;

// Each of the two also tells the run's result (app/result) how far the
// instrument has been changed.
// The firmware programming: done of total image bytes.
void ShowFirmwareProgress(uint32_t done, uint32_t total);
// File row `number` (1-based) of `count` is being looked at.
void ShowFileProgress(int number, int count);
// The run's end: "OK", "FAILED", ... in the title; the window flashes.
void ShowRunEnd(const char* word);

// The title texts, apart from setting them: "qsaupdate Com3: firmware 43%,
// about 1 min 25 s left" (FormatAboutText; only from kEstimateAfterMs of elapsed
// programming on), "qsaupdate Com3: files 12 of 38", "qsaupdate Com3: OK".
void FirmwareTitle(const char* link, uint32_t done, uint32_t total, uint32_t elapsedMs, char (&title)[kTitleSize]);
void FilesTitle(const char* link, int number, int count, char (&title)[kTitleSize]);
void EndTitle(const char* link, const char* word, char (&title)[kTitleSize]);
