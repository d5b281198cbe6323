// Checks of a written Motion-JPEG AVI file: our own walk over its RIFF
// structure (every size and index entry against the bytes), and the
// independent view of ffprobe and ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace cx::testing_avi {

inline std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline uint32_t U32(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
                                    uint32_t(b[at + 3]) << 24
                              : 0xFFFFFFFFu;
}

inline std::string Id(const std::vector<uint8_t>& b, size_t at)
{
    return at + 4 <= b.size() ? std::string(reinterpret_cast<const char*>(&b[at]), 4) : std::string();
}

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
    const uint64_t moviEnd = 228ull + U32(b, 224);
    if (moviEnd > b.size()) problem("movi list beyond the file");
    size_t at = 232;
    while (at + 8 <= moviEnd && at + 8 <= b.size()) {
        TAviChunk c{Id(b, at), uint32_t(at), U32(b, at + 4)};
        const uint64_t next = at + 8ull + c.size + (c.size & 1);
        if (next > moviEnd) {
            problem("chunk at " + std::to_string(at) + " runs past the movi list");
            break;
        }
        if ((c.size & 1) && b[at + 8 + c.size] != 0) problem("pad byte not zero at " + std::to_string(at));
        if (c.id == "00db")
            L.moviBytes += next - at;
        else if (c.id != "JUNK")
            problem("unexpected chunk " + c.id);
        L.movi.push_back(c);
        at = size_t(next);
    }
    if (at != moviEnd) problem("movi list size does not end at a chunk");
    if (at + 8 <= b.size() && Id(b, at) == "idx1") {
        const uint32_t n = U32(b, at + 4);
        if (n % 16 != 0 || at + 8 + n != b.size()) problem("idx1 size");
        for (size_t e = at + 8; e + 16 <= b.size(); e += 16) {
            if (U32(b, e + 4) != 0x10) problem("index flags");
            L.index.push_back({Id(b, e), U32(b, e + 8), U32(b, e + 12)});
        }
    } else if (at != b.size()) {
        problem("bytes after the movi list are no idx1");
    }
    // every index entry names a frame chunk of its size
    size_t frame = 0;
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
    if (L.frames != L.index.size() || L.streamLength != L.index.size()) problem("frame totals");
    return L;
}

inline std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    pclose(p);
    return out;
}

inline std::string Quoted(const std::string& path)
{
    std::string q = "'";
    for (char c : path)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// The stream as ffprobe reads it, counting frames by decoding: keys
// codec_name, width, height, r_frame_rate, nb_frames, nb_read_frames.
inline std::map<std::string, std::string> Probe(const std::string& path)
{
    std::map<std::string, std::string> m;
    const std::string out =
        RunCommand("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                   "stream=codec_name,width,height,r_frame_rate,nb_frames,nb_read_frames -of default=nw=1 " +
                   Quoted(path));
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(at, end - at);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            m[line.substr(0, eq)] = line.substr(eq + 1);
        else if (!line.empty())
            m["error"] += line;
        at = end + 1;
    }
    return m;
}

// ffmpeg's messages when it decodes every frame (empty: no error).
inline std::string DecodeErrors(const std::string& path)
{
    return RunCommand("ffmpeg -nostdin -v error -i " + Quoted(path) + " -f null -");
}

// A video that players take: our walk finds nothing wrong and counts
// `frames`, ffprobe reads Motion-JPEG with that many frames (by the header
// and by decoding), and ffmpeg decodes every frame without a message. Size
// and rate are checked when given.
inline void ExpectPlayable(const std::string& path, int frames, int width = 0, int height = 0,
                           const std::string& rate = "")
{
    SCOPED_TRACE(path);
    const TAviLayout L = WalkAvi(path);
    EXPECT_TRUE(L.problems.empty()) << ::testing::PrintToString(L.problems);
    EXPECT_EQ(L.frames, uint32_t(frames));
    std::map<std::string, std::string> probe = Probe(path);
    EXPECT_EQ(probe["error"], "");
    EXPECT_EQ(probe["codec_name"], "mjpeg");
    EXPECT_EQ(probe["nb_frames"], std::to_string(frames));
    EXPECT_EQ(probe["nb_read_frames"], std::to_string(frames));
    if (width > 0) {
        EXPECT_EQ(probe["width"], std::to_string(width));
    }
    if (height > 0) {
        EXPECT_EQ(probe["height"], std::to_string(height));
    }
    if (!rate.empty()) {
        EXPECT_EQ(probe["r_frame_rate"], rate);
    }
    EXPECT_EQ(DecodeErrors(path), "");
}

} // namespace cx::testing_avi
