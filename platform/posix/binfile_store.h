#pragma once
// The package store where the program has no Windows resources: the build
// assembles each package file into the executable's read-only data and
// generates a table of where each one starts and ends.
#include <cstddef>
#include <cstdint>

namespace platform {

struct BinFileEntry {
    uint16_t id;  // 0 ends the table; no package file uses it
    const uint8_t* begin;
    const uint8_t* end;
};

// Makes the resource calls use another table (ended by an id 0 entry);
// returns the one in use before. Tests use it for stores that the real
// package cannot provide, such as an empty file.
const BinFileEntry* UseBinFileStore(const BinFileEntry* table);

}  // namespace platform

// The table generated from the package manifest, in the package data
// object library.
extern "C" const platform::BinFileEntry qsa_binfile_table[];
