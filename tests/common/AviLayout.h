// Our own walk over a written Motion-JPEG AVI file's RIFF structure: every
// size and index entry against the bytes. Without the test framework, so
// that the fuzz harness of the writer uses it too.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace cx::testing_avi {

// Reads the whole file as bytes; a file that cannot be opened gives an empty vector, which WalkAvi
// then reports as shorter than its headers.
inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Little-endian 32-bit value at `at`, so bytes 10 00 00 00 read as 16; a read past the end gives
// 0xFFFFFFFF instead of failing, and the comparisons below then report a problem rather than stop
// the walk.
inline uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                    uint32_t(b[at + 3]) << 24
                              : 0xFFFFFFFFu;
}

// Four-character id at `at`, or an empty string past the end, which matches no expected id.
inline std::string Id(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? std::string(reinterpret_cast<const char*>(&b[at]), 4) : std::string();
}

// One chunk, as found in the movi list or as an idx1 entry names it.
struct TAviChunk
{
    std::string id;
    uint32_t position = 0; // of the chunk header
    uint32_t size = 0;
};

// What the walk found; `problems` lists every inconsistency.
struct TAviLayout
{
    uint32_t width = 0, height = 0, frames = 0, microseconds = 0, scale = 0, rate = 0;
    uint32_t streamLength = 0, quality = 0, maxBytesPerSecond = 0;
    std::vector<TAviChunk> movi;  // frames and junk, in file order
    std::vector<TAviChunk> index; // the idx1 entries (id, absolute position, size)
    uint64_t moviBytes = 0;       // frame chunks with header and pad
    std::vector<std::string> problems;
};

// Checks the fixed-offset headers first, then walks the chunks of the movi list, then reads idx1,
// and last pairs index entries with frame chunks; it keeps going after most problems so that one
// run lists them all.
inline TAviLayout WalkAvi(const std::string& path)
{
    TAviLayout L;
    const std::vector<uint8_t> b = ReadAll(path);
    auto problem = [&](const std::string& p) { L.problems.push_back(p); };
    if (b.size() < 232) {
        problem("file shorter than its headers");
        return L;
    }
    if (Id(b, 0) != "RIFF" || Id(b, 8) != "AVI ") problem("no RIFF AVI");
    // The RIFF size counts every byte after its own 8-byte id and size.
    if (U32(b, 4) != b.size() - 8)
        problem("RIFF size " + std::to_string(U32(b, 4)) + " for a file of " + std::to_string(b.size()));
    if (Id(b, 12) != "LIST" || U32(b, 16) != 200 || Id(b, 20) != "hdrl") problem("header list");
    if (Id(b, 24) != "avih" || U32(b, 28) != 56) problem("avih");
    L.microseconds = U32(b, 32);
    L.maxBytesPerSecond = U32(b, 36);
    if (U32(b, 44) != 0x10010) problem("avih flags");
    L.frames = U32(b, 48);
    if (U32(b, 56) != 1) problem("stream count");
    L.width = U32(b, 64);
    L.height = U32(b, 68);
    if (Id(b, 88) != "LIST" || U32(b, 92) != 124 || Id(b, 96) != "strl" || Id(b, 100) != "strh" ||
        U32(b, 104) != 64 || Id(b, 108) != "vids")
        problem("stream list");
    L.scale = U32(b, 128);
    L.rate = U32(b, 132);
    L.streamLength = U32(b, 140);
    L.quality = U32(b, 148);
    if (Id(b, 172) != "strf" || U32(b, 176) != 40 || U32(b, 180) != 40 || U32(b, 184) != L.width ||
        U32(b, 188) != L.height || Id(b, 196) != "MJPG" || U32(b, 200) != L.width * L.height * 3)
        problem("bitmap header");
    if (Id(b, 220) != "LIST" || Id(b, 228) != "movi") problem("movi list");
    // The movi size counts from the list's id at 228, so the list ends at 228 plus that size; its
    // chunks begin at 232, after the id.
    const uint64_t moviEnd = 228ull + U32(b, 224);
    if (moviEnd > b.size()) problem("movi list beyond the file");
    size_t at = 232;
    // Both bounds are checked, so a list size larger than the file stops the walk at the file's
    // end.
    while (at + 8 <= moviEnd && at + 8 <= b.size()) {
        TAviChunk c{Id(b, at), uint32_t(at), U32(b, at + 4)};
        // Payloads of odd size carry one pad byte: a chunk of 5 bytes at 232 gives next = 232 + 8
        // + 5 + 1 = 246.
        const uint64_t next = at + 8ull + c.size + (c.size & 1);
        if (next > moviEnd) {
            problem("chunk at " + std::to_string(at) + " runs past the movi list");
            break;
        }
        if ((c.size & 1) && b[at + 8 + c.size] != 0) problem("pad byte not zero at " + std::to_string(at));
        // Frame bytes count the 8-byte header and any pad, since next - at includes both.
        if (c.id == "00db")
            L.moviBytes += next - at;
        else if (c.id != "JUNK")
            problem("unexpected chunk " + c.id);
        L.movi.push_back(c);
        at = size_t(next);
    }
    if (at != moviEnd) problem("movi list size does not end at a chunk");
    // The index must follow the movi list directly; anything else after the list is a problem.
    if (at + 8 <= b.size() && Id(b, at) == "idx1") {
        const uint32_t n = U32(b, at + 4);
        if (n % 16 != 0 || at + 8 + n != b.size()) problem("idx1 size");
        // Entries are read while 16 bytes remain, even when the idx1 size disagrees, so the
        // pairing below still runs.
        for (size_t e = at + 8; e + 16 <= b.size(); e += 16) {
            if (U32(b, e + 4) != 0x10) problem("index flags");
            L.index.push_back({Id(b, e), U32(b, e + 8), U32(b, e + 12)});
        }
    } else if (at != b.size()) {
        problem("bytes after the movi list are no idx1");
    }
    // every index entry names a frame chunk of its size
    size_t frame = 0;
    // The nth frame chunk pairs with the nth index entry; JUNK chunks take no entry.
    for (const TAviChunk& c : L.movi) {
        if (c.id != "00db") continue;
        if (frame >= L.index.size()) {
            problem("frame without index entry");
            break;
        }
        const TAviChunk& e = L.index[frame++];
        if (e.id != "00db" || e.position != c.position || e.size != c.size)
            problem("index entry " + std::to_string(frame - 1) + " does not match its chunk");
    }
    if (frame != L.index.size()) problem("index entries without frames");
    // The frame count in the main header and the stream length must both equal the number of index
    // entries.
    if (L.frames != L.index.size() || L.streamLength != L.index.size()) problem("frame totals");
    return L;
}

} // namespace cx::testing_avi
