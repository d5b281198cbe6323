// PFM (floating-point pictures), our own reader and writer.
#include "codecs/ImageCodecs.h"

#include <bit>
#include <cstring>
#include <utility>

namespace cx::imagecodec {

// PFM is our own: stb reads no float PNM.

bool IsPfm(std::span<const std::uint8_t> d)
{
    // Needs more than three bytes: 'P', then 'F' for colour or 'f' for grey, then one white-space
    // byte; anything else, an empty span included, is not PFM.
    return d.size() > 3 && d[0] == 'P' && (d[1] == 'F' || d[1] == 'f') &&
           (d[2] == '\n' || d[2] == '\r' || d[2] == ' ' || d[2] == '\t');
}

bool ReadPfmHeader(std::span<const std::uint8_t> d, TPfmHeader& header)
{
    if (!IsPfm(d)) return false;
    header.Colour = d[1] == 'F';
    std::size_t pos = 2;
    // Skips white space, then returns the run of bytes up to the next white space; at the end of
    // the data it returns an empty view, which from_chars refuses, so a header cut short fails.
    auto token = [&]() -> std::string_view {
        while (pos < d.size() && (d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\r' || d[pos] == '\n'))
            ++pos;
        const std::size_t start = pos;
        while (pos < d.size() && !(d[pos] == ' ' || d[pos] == '\t' || d[pos] == '\r' || d[pos] == '\n'))
            ++pos;
        return {reinterpret_cast<const char*>(d.data()) + start, pos - start};
    };
    const auto tw = token(), th = token(), ts = token();
    // A zero scale is refused because its sign gives the byte order and its size multiplies every
    // sample.
    if (std::from_chars(tw.data(), tw.data() + tw.size(), header.Width).ec != std::errc() ||
        std::from_chars(th.data(), th.data() + th.size(), header.Height).ec != std::errc() ||
        std::from_chars(ts.data(), ts.data() + ts.size(), header.Scale).ec != std::errc() ||
        header.Scale == 0)
        return false;
    // pos stops on the white-space byte that ends the scale; when the header ends at the end of
    // the data, DataStart lies past it, which DecodePfm checks.
    header.DataStart = pos + 1; // the single whitespace after the scale
    return true;
}

TXKTSingleImage DecodePfm(std::span<const std::uint8_t> d)
{
    TPfmHeader header;
    if (!ReadPfmHeader(d, header)) throw ImageError("PFM decode failed: bad header");
    const int w = header.Width, h = header.Height;
    const double scale = header.Scale;
    const bool colour = header.Colour;
    CheckDimensions(w, h);
    // 16 bytes per pixel covers the float picture alone, since samples are read from the span
    // itself.
    CheckMemoryFor(w, h, 16); // read straight into the picture
    const std::size_t pos = header.DataStart;
    const int channels = colour ? 3 : 1;
    // For example, a colour file of 2 x 3 needs 2 * 3 * 3 * 4 = 72 bytes.
    const std::size_t need = std::size_t(w) * std::size_t(h) * std::size_t(channels) * 4;
    // pos is compared first so that the subtraction cannot wrap.
    if (pos > d.size() || d.size() - pos < need) throw ImageError("PFM decode failed: file is truncated");
    // A positive scale marks big-endian samples, which read reverses byte by byte.
    const bool bigEndian = scale > 0;
    // The sign has been spent on the byte order; only the size multiplies samples, so the writer's
    // -1.0 gives 1.
    const float factor = float(std::fabs(scale));
    TXKTSingleImage out(w, h, TImageFormat::A32R32G32B32F);
    const std::uint8_t* src = d.data() + pos;
    auto read = [&](std::size_t i) {
        std::uint8_t b[4];
        std::memcpy(b, src + i * 4, 4);
        if (bigEndian) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
        float f;
        std::memcpy(&f, b, 4);
        return f * factor;
    };
    // Rows are stored bottom first.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Picture row y comes from file row h-1-y: with h = 4, picture row 0 is read from the
            // last row in the file.
            const std::size_t i =
                (std::size_t(h - 1 - y) * std::size_t(w) + std::size_t(x)) * std::size_t(channels);
            TColorFPRec c;
            c.R = read(i);
            // A grey file's one sample goes to all three channels; alpha is always opaque.
            c.G = colour ? read(i + 1) : c.R;
            c.B = colour ? read(i + 2) : c.R;
            c.A = 1.0f;
            out.SetPixelFP(x, y, c);
        }
    return out;
}

std::vector<std::uint8_t> EncodePfm(const TXKTSingleImage& im)
{
    std::vector<std::uint8_t> out;
    AppendText(out, "PF\n");
    AppendInt(out, im.Width());
    AppendText(out, " ");
    AppendInt(out, im.Height());
    AppendText(out, "\n-1.0\n"); // negative scale: little-endian floats
    auto put = [&](float f) {
        std::uint8_t b[4];
        std::memcpy(b, &f, 4);
        if constexpr (std::endian::native == std::endian::big) std::swap(b[0], b[3]), std::swap(b[1], b[2]);
        out.insert(out.end(), b, b + 4);
    };
    for (int y = im.Height() - 1; y >= 0; --y)
        for (int x = 0; x < im.Width(); ++x) {
            const TColorFPRec c = im.GetPixelFP(x, y);
            put(c.R);
            put(c.G);
            put(c.B);
        }
    return out;
}

} // namespace cx::imagecodec
