// The settings store's file as another program (or a damaged disk) may leave
// it: read, listed, written to and deleted from.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "store/Registry.h"
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cx;
    fuzz::WorkFolder();
    fuzz::WriteInput("Candelorix4.reg", data, size);
    RegReadString("Paths\\Folder", "d");
    RegReadInteger("Window\\Size", 7);
    RegReadBool("Flags\\On", true);
    RegReadFloat("Render\\Gamma", 1.0);
    for (const std::string& key : RegSubKeyNames(""))
        RegValueNames(key);
    try {
        RegWriteString("Fresh\\Value", "x");
        RegDeleteKeyTree("MaterialChanged");
        fuzz::Require(RegReadString("Fresh\\Value", "") == "x", "a write after any file is read back");
    } catch (const ERegistryError&) {
    }
    return 0;
}
