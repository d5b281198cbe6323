#pragma once
// Pictures that are only a header: a PNG whose header claims a size, with as
// much meaningless data after it as a test asks for (enough to pass the
// checks of a header against the file's length, nothing a decoder can use).

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace cx::test_support {

inline std::string BigEndian32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string PngChunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
    return BigEndian32(uint32_t(data.size())) + body + BigEndian32(uint32_t(crc));
}

// An 8-bit RGBA PNG of w x h whose data are `dataBytes` bytes of 1.
inline std::string PngHeaderOnly(uint32_t w, uint32_t h, size_t dataBytes)
{
    const std::string ihdr = BigEndian32(w) + BigEndian32(h) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
           PngChunk("IDAT", std::string(dataBytes, '\x01')) + PngChunk("IEND", "");
}

} // namespace cx::test_support
