#pragma once
struct PackageEntry;

inline constexpr int kDescriptionSize = 128;
// Walks the manifest against the instrument: 0 when every row was handled,
// -1 at the first failed erase, programming, download or search.
int UpdatePackage();
// The same walk over any table ended by a negative type (tests use small ones).
int UpdatePackageTable(const PackageEntry* table);
