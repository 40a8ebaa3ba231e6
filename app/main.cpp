// qsaupdate: brings a K70 QSA family instrument up to the embedded package.
#include "app/entry.h"
#include "link/session.h"
#include "platform/console.h"
#include "platform/stop.h"

namespace {

// A second Ctrl-C, for a run that does not get free of the first (an open
// of a port that hangs in its driver): the log is already on disk (flushed
// line by line); give the port or socket back so the next run can open it.
// Only closes descriptors, which is safe inside a signal handler.
void ReleaseLinkOnInterrupt() {
    if (theSession.serialHandle != platform::kInvalidSerial) {
        platform::SerialClose(theSession.serialHandle);
    }
    if (theSession.TcpLink.isConnected) {
        platform::SocketClose(theSession.TcpLink.socketHandle);
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::ConsoleInstallInterruptHandler(&ReleaseLinkOnInterrupt);
    // Installed second so that it sees a request first: the run ends at its
    // next boundary between exchanges, with its result and record row.
    platform::InstallStopRequests();
    return QsaUpdateMain(argc, argv);
}
