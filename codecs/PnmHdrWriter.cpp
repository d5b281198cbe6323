// The binary PNM (8-bit) and Radiance HDR writers, our own.
#include "codecs/ImageCodecs.h"

namespace cx::imagecodec {

std::vector<std::uint8_t> EncodePnm(const TXKTSingleImage& im, bool grey)
{
    std::vector<std::uint8_t> out;
    // P5 is one grey byte per pixel and P6 three RGB bytes, both with a largest sample of 255.
    AppendText(out, grey ? "P5\n" : "P6\n");
    AppendInt(out, im.Width());
    AppendText(out, " ");
    AppendInt(out, im.Height());
    AppendText(out, "\n255\n");
    out.reserve(out.size() + std::size_t(im.Width()) * std::size_t(im.Height()) * (grey ? 1 : 3));
    for (int y = 0; y < im.Height(); ++y)
        for (int x = 0; x < im.Width(); ++x) {
            const TColorFPRec c = im.GetPixelFP(x, y);
            if (grey) {
                // Grey is a luminance mix with the Rec. 709 weights.
                out.push_back(ToByte(float(0.212671 * c.R + 0.71516 * c.G + 0.072169 * c.B)));
            } else {
                out.push_back(ToByte(c.R));
                out.push_back(ToByte(c.G));
                out.push_back(ToByte(c.B));
            }
        }
    return out;
}

std::vector<std::uint8_t> EncodeHdr(const TXKTSingleImage& im)
{
    std::vector<std::uint8_t> out;
    // "-Y h +X w" means rows run top to bottom and left to right, so rows go out in picture order,
    // unlike the PFM writer's bottom-first order.
    AppendText(out, "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y ");
    AppendInt(out, im.Height());
    AppendText(out, " +X ");
    AppendInt(out, im.Width());
    AppendText(out, "\n");
    // Flat (not run-length) scanlines, which every reader accepts.
    for (int y = 0; y < im.Height(); ++y)
        for (int x = 0; x < im.Width(); ++x) {
            const TColorFPRec c = im.GetPixelFP(x, y);
            // Negative channels are clamped to zero.
            const float r = std::max(c.R, 0.0f), g = std::max(c.G, 0.0f), b = std::max(c.B, 0.0f);
            const float m = std::max({r, g, b});
            std::uint8_t e[4] = {0, 0, 0, 0};
            // RGBE shares one exponent: frexp splits m into f * 2^ex with f in [0.5, 1). For m =
            // 3, f = 0.75 and ex = 2, so scale = 64, red 3 becomes 192 and the exponent byte is
            // 130. Tiny or non-finite values are written as four zeros.
            if (m >= 1e-32f && std::isfinite(m)) {
                int ex;
                const float scale = std::frexp(m, &ex) * 256.0f / m;
                e[0] = std::uint8_t(std::min(255.0f, r * scale));
                e[1] = std::uint8_t(std::min(255.0f, g * scale));
                e[2] = std::uint8_t(std::min(255.0f, b * scale));
                e[3] = std::uint8_t(std::clamp(ex + 128, 0, 255));
            }
            out.insert(out.end(), e, e + 4);
        }
    return out;
}

} // namespace cx::imagecodec
