// Checks of a written Motion-JPEG AVI file: our own walk over its RIFF
// structure (tests/common/AviLayout.h), and the independent view of ffprobe
// and ffmpeg.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>

#include "tests/common/AviLayout.h"

namespace cx::testing_avi {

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
