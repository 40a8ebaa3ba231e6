#pragma once
// What the run's result and record learn from the session and the update,
// handed to report/ as plain values.
struct DeviceSession;
struct UpdateTally;

// After a successful identification: the instrument's texts.
void NoteIdentifiedSession(const DeviceSession& session);
// After the walk, whether it went through or stopped part way.
void NoteUpdateTally(const UpdateTally& tally);
