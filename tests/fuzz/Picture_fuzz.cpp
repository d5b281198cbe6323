// Picture files of every format the program reads, from their bytes.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "codecs/VecImage.h"
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cx;
    try {
        TXKTSingleImage img;
        img.LoadFromStream(std::span<const uint8_t>(data, size));
        // Width, height and bytes per pixel are multiplied as size_t, so large dimensions do not
        // wrap in int; a 4 x 2 picture at 4 bytes per pixel needs at least 32 bytes.
        fuzz::Require(!img.Empty() && img.Size() >= size_t(img.Width()) * size_t(img.Height()) *
                                                        size_t(img.BytesPerPixel()),
                      "a decoded picture is whole: every texel can be read");
        // Reads the last texel, at the far corner, and stores it in a volatile so the read is not
        // optimised away.
        volatile float sink = img.GetPixelFP(img.Width() - 1, img.Height() - 1).R;
        (void)sink;
    } catch (const std::exception&) {
    }
    return 0;
}
