/*
 * Turns firmware and file progress into console window titles and sets them through SetTitle,
 * which keeps the last title set in shownTitle and skips an unchanged text. ShowFirmwareProgress
 * times the programming from its own first call, or from any call with done at 0, and passes the
 * elapsed time to FirmwareTitle for the estimate of what is left.
 */
#include "report/progress.h"

#include <cstdio>
#include <cstring>

#include "report/result.h"
#include "report/time_text.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

constexpr uint32_t kPercent = 100;

char shownTitle[kTitleSize];
bool firmwareStarted = false;
uint32_t firmwareStartTick = 0;

// Setting a title costs a system call (an escape sequence on a terminal):
// only a changed text is set, not one per flash record.
void SetTitle(const char (&title)[kTitleSize]) {
    if (std::strcmp(title, shownTitle) == 0) return;
    std::snprintf(shownTitle, sizeof shownTitle, "%s", title);
    platform::ConsoleSetTitle(shownTitle);
}

}  // namespace

void FirmwareTitle(const char* link, uint32_t done, uint32_t total, uint32_t elapsedMs, char (&title)[kTitleSize]) {
    // A done past total is cut to total; a total of 0 shows 100%.
    if (total == 0 || done > total) done = total;
    // The product is taken in 64 bits, since 50,000,000 bytes times 100 already overflows 32 bits.
    const uint32_t percent =
        total == 0 ? kPercent : static_cast<uint32_t>(uint64_t{done} * kPercent / total);
    // Done at 0 skips the estimate, which would divide by it. Worked example: 30000 ms for 40 of
    // 100 bytes leaves 30000 * 60 / 40 = 45000 ms.
    if (elapsedMs < kEstimateAfterMs || done == 0) {
        std::snprintf(title, sizeof title, "qsaupdate %s: firmware %u%%", link, static_cast<unsigned>(percent));
        return;
    }
    // The rest at the speed measured so far, which includes whatever the
    // line and its adapter add to each record.
    const uint64_t leftMs = uint64_t{elapsedMs} * (total - done) / done;
    char left[kAboutTextSize];
    FormatAboutText(leftMs, left);
    std::snprintf(title, sizeof title, "qsaupdate %s: firmware %u%%, %s left", link, static_cast<unsigned>(percent),
                  left);
}

void FilesTitle(const char* link, int number, int count, char (&title)[kTitleSize]) {
    std::snprintf(title, sizeof title, "qsaupdate %s: files %d of %d", link, number, count);
}

void EndTitle(const char* link, const char* word, char (&title)[kTitleSize]) {
    std::snprintf(title, sizeof title, "qsaupdate %s: %s", link, word);
}

void ShowFirmwareProgress(uint32_t done, uint32_t total) {
    NoteFirmwareProgress();
    const uint32_t now = platform::TickCount();
    // A done of 0 restarts the clock, so a new programming pass measures its own speed.
    if (!firmwareStarted || done == 0) {
        firmwareStarted = true;
        firmwareStartTick = now;
    }
    char title[kTitleSize];
    // Unsigned subtraction still gives the right elapsed time when the tick count wraps past zero.
    FirmwareTitle(RunLinkText(), done, total, now - firmwareStartTick, title);
    SetTitle(title);
}

void ShowFileProgress(int number, int count) {
    NoteFileProgress(number, count);
    char title[kTitleSize];
    FilesTitle(RunLinkText(), number, count, title);
    SetTitle(title);
}

void ShowRunEnd(const char* word) {
    char title[kTitleSize];
    EndTitle(RunLinkText(), word, title);
    SetTitle(title);
    platform::ConsoleFlashWindow();
}
