// qsaupdate: brings a K70 QSA family instrument up to the embedded package.
#include "app/entry.h"
#include "link/session.h"
#include "platform/console.h"

namespace {

// Ctrl-C: the log is already on disk (flushed line by line); give the port or
// socket back so the next run can open it. Only closes descriptors, which is
// safe inside a signal handler.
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
    return QsaUpdateMain(argc, argv);
}
