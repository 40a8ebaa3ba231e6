#pragma once
#include <cstdint>

#include "package/update_choices.h"

struct PackageEntry;

inline constexpr int kDescriptionSize = 128;
inline constexpr int kRowReasonSize = 160;

enum RowVerdict { ROW_CURRENT = 0, ROW_DUE = 1, ROW_UNREADABLE = 2, ROW_SKIPPED = 3 };

// What the instrument holds for one row, and whether the row is to be written.
struct RowCheck {
    int verdict;                 // RowVerdict
    int32_t instrumentSize;      // the size the instrument reported (file rows); 0 when absent
    int present;                 // file rows: 1 when the instrument reported a positive size
    uint32_t instrumentVersion;  // firmware row: the identified appVersion; versioned row: the
                                 // version in the copy's header (0 when absent)
    char reason[kRowReasonSize]; // ROW_UNREADABLE: which query failed and the exchange's lastError
};

// Reads what the instrument holds for one row with read-only requests only
// (the file size and the file's first bytes; nothing for the firmware row,
// which compares the package version with the identified appVersion) and
// decides exactly as the update does, honouring choices.force. Prints
// and logs nothing. Returns check.verdict.
int CheckRow(const PackageEntry& row, const UpdateChoices& choices, RowCheck& check);

// What a walk wrote, for the run's result; filled also when the walk stops
// part way.
struct UpdateTally {
    int itemsWritten = 0;     // rows written whole
    int firmwareWritten = 0;  // 1 when the image was programmed
};
// Walks the manifest against the instrument: 0 when every row was handled,
// -1 at the first failed erase, programming, download or search, and at the
// first row whose copy on the instrument could not be read (with
// choices.force such a row is logged and written).
int UpdatePackage(const UpdateChoices& choices, UpdateTally& tally);
// The same walk over any table ended by a negative type (tests use small ones).
int UpdatePackageTable(const PackageEntry* table, const UpdateChoices& choices, UpdateTally& tally);
