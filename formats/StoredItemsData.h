// The stored items built into the program: generated at build time from
// resources/ (see resources/tools/ResourceGen.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace cx {

struct TStoredItemData
{
    const char* Storage; // owning form and component, e.g. "frmMain.mx"
    const char* Name;
    const char* FileName;
    int Compression; // TmxCompressionLevel
    size_t FileSize; // byte count of the source file
    const unsigned char* Held;
    size_t HeldSize;
};

extern const TStoredItemData StoredItemData[];
extern const size_t StoredItemDataCount;

} // namespace cx
