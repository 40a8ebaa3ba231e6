#pragma once
// Stop requests: the technician presses Ctrl-C or Ctrl-Break or closes the
// console window, or the system ends the session (SIGINT, SIGTERM, SIGHUP).
// A run that simply died would leave no result and no record row just when
// the instrument may be half written, so a request only asks the run to
// stop: the run ends at its next boundary between exchanges and says so.

namespace platform {

// From now on a stop request sets the flag that StopRequested reads; pauses
// (SleepMs) and console inputs then return early. A second request while
// the first is being honoured goes to the handler that was there before
// (ConsoleInstallInterruptHandler's, which ends the process at once), so a
// run that cannot get free still ends on the technician's word.
void InstallStopRequests();
bool StopRequested();
// The run has logged its result and written its record. A console window
// being closed gives the process only a few seconds (5 s on Windows) and
// ends it when its handler returns: the handler waits for this note.
void NoteRunEnded();

}  // namespace platform
