// Stop requests and the system's sleep for the in-memory layer. A test asks
// for a stop as a Ctrl-C would, or closes the console window as Windows
// does: from a thread of its own that waits, up to the time the system
// gives, until the run notes that its end is on record.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/memory/internal.h"
#include "platform/memory/memory_platform.h"
#include "platform/power.h"
#include "platform/stop.h"

namespace platform {
namespace {

std::atomic<bool> stopRequested{false};
std::mutex runEndMutex;
std::condition_variable runEndSignal;
bool runEnded = false;
bool heldAwake = false;
std::vector<bool> awakeChanges;

}  // namespace

namespace memory {

void ResetStop() {
    stopRequested = false;
    {
        const std::lock_guard<std::mutex> lock(runEndMutex);
        runEnded = false;
    }
    heldAwake = false;
    awakeChanges.clear();
}

void RequestStop() { stopRequested = true; }

bool CloseConsoleWindow(uint32_t graceMs) {
    stopRequested = true;
    std::unique_lock<std::mutex> lock(runEndMutex);
    return runEndSignal.wait_for(lock, std::chrono::milliseconds(graceMs), [] { return runEnded; });
}

bool SystemHeldAwake() { return heldAwake; }

std::vector<bool> TakeAwakeChanges() {
    std::vector<bool> taken;
    taken.swap(awakeChanges);
    return taken;
}

}  // namespace memory

void InstallStopRequests() {}

bool StopRequested() { return stopRequested; }

void NoteRunEnded() {
    {
        const std::lock_guard<std::mutex> lock(runEndMutex);
        runEnded = true;
    }
    runEndSignal.notify_all();
}

void HoldSystemAwake(bool hold) {
    heldAwake = hold;
    awakeChanges.push_back(hold);
}

}  // namespace platform
