#pragma once
// Pictures that are only a header: a PNG whose header claims a size, with as
// much meaningless data after it as a test asks for (enough to pass the
// checks of a header against the file's length, nothing a decoder can use).

#include <cstddef>
#include <cstdint>
#include <string>

namespace cx::test_support {

inline uint32_t Crc32(const std::string& bytes)
{
    uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

inline std::string BigEndian32(uint32_t v)
{
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string PngChunk(const std::string& type, const std::string& data)
{
    return BigEndian32(uint32_t(data.size())) + type + data + BigEndian32(Crc32(type + data));
}

// An 8-bit RGBA PNG of w x h whose data are `dataBytes` bytes of 1.
inline std::string PngHeaderOnly(uint32_t w, uint32_t h, size_t dataBytes)
{
    const std::string ihdr = BigEndian32(w) + BigEndian32(h) + std::string("\x08\x06\x00\x00\x00", 5);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) +
           PngChunk("IDAT", std::string(dataBytes, '\x01')) + PngChunk("IEND", "");
}

} // namespace cx::test_support
