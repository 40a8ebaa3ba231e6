/*
 * Measures how long a serial adapter holds each reply back. ExchangeExcessUs subtracts an
 * exchange's wire time, at the speed SerialBaud reads, from its round trip. AdapterHoldUs takes
 * the median of those excesses, and LogAdapterHold reports a hold together with its cost.
 */
#include "ops/adapter_hold.h"

#include <algorithm>

#include "platform/serial.h"
#include "report/console.h"
#include "report/result.h"
#include "report/time_text.h"

namespace {

constexpr uint64_t kBitsPerByte = 10;  // start, eight data bits, stop
constexpr uint64_t kUsPerSecond = 1000000;
constexpr uint32_t kUsPerMs = 1000;

}  // namespace

uint32_t SerialBaud(const DeviceSession& session) {
    platform::SerialState state;
    if (session.linkIsTcp != 0 || !platform::SerialGetState(session.serialHandle, state)) return 0;
    return state.baudRate;
}

int32_t ExchangeExcessUs(uint32_t tookMs, uint64_t bytes, uint32_t baud) {
    if (baud == 0) return 0;
    // The wire time of 100 bytes at 115200 baud is 100*10*1000000/115200 = 8680 us, so an exchange
    // that took 20 ms exceeds it by 11320 us.
    const uint64_t wireUs = bytes * kBitsPerByte * kUsPerSecond / baud;
    const int64_t excess = int64_t{tookMs} * kUsPerMs - static_cast<int64_t>(std::min<uint64_t>(wireUs, INT64_MAX));
    return static_cast<int32_t>(std::clamp<int64_t>(excess, INT32_MIN, INT32_MAX));
}

uint32_t AdapterHoldUs(int32_t* excessUs, int count) {
    if (count <= 0) return 0;
    // With an even count this is the upper of the two middle values: a count of 4 picks index 2.
    int32_t* middle = excessUs + count / 2;
    std::nth_element(excessUs, middle, excessUs + count);
    // A median of 16600 us clears the 8000 us threshold and yields a hold of 16600 - 600 = 16000
    // us; any median below 8000 gives 0.
    if (*middle < static_cast<int32_t>(kAdapterHoldThresholdMs * kUsPerMs)) return 0;
    // The turn around is there on a healthy line too: the rest is the
    // adapter's.
    return static_cast<uint32_t>(*middle) - kHealthyTurnaroundUs;
}

void LogAdapterHold(uint32_t holdUs, uint64_t costMs, const char* takes) {
    // Rounded to the nearest millisecond, so 15600 us prints as 16.
    const auto holdMs = static_cast<unsigned>((holdUs + kUsPerMs / 2) / kUsPerMs);
    char longer[kAboutTextSize];
    FormatAboutText(costMs, longer);
    LogPrint("%s: the serial adapter holds each reply about %u ms back; %s %s longer. On Windows "
             "set the port's Latency Timer to 1 ms (Device Manager, the port's Properties, Port Settings, "
             "Advanced).\n",
             RunLinkText(), holdMs, takes, longer);
}
