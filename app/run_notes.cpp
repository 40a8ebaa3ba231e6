/*
 * Copies the identified session's texts and the update's tally into plain values and hands them to
 * the report's note calls.
 */
#include "app/run_notes.h"

#include "link/session.h"
#include "package/manifest.h"
#include "package/planner.h"
#include "report/result.h"

void NoteIdentifiedSession(const DeviceSession& session) {
    IdentifiedInstrument instrument;
    instrument.model = session.model;
    instrument.macAddress = session.macAddress;
    instrument.hardware = session.hardwareVersion;
    instrument.bootLoader = session.bootLoader;
    instrument.application = session.appVersionText;
    // Only the value 1 counts as running the application.
    instrument.inApplication = session.inApplication == 1;
    NoteIdentified(instrument);
}

void NoteUpdateTally(const UpdateTally& tally) {
    NoteItemsWritten(tally.itemsWritten);
    // The image is the manifest's first row.
    if (tally.firmwareWritten) NoteFirmwareProgrammed(PackageManifest[0].version);
}
