// The Motion-JPEG AVI writer given any size, frame time, quality and size
// limit, and any frames: bytes as they come, or pictures of the video's size
// encoded as the video export encodes them. The writer refuses a size or time
// it cannot write (and then makes no file); a file it completes is
// well-formed, its headers say its size and time, its index points at every
// frame it took with that frame's bytes, and it stays within its limit; an
// aborted file is gone. The frame time of any frame rate is one the writer
// takes.
//
// Bytes: width and height (32 bits, signed), frame time (32 bits, signed),
// JPEG quality, the size limit in 8-byte steps above the headers (16 bits), frames per second
// (32 bits, signed), whether the file is aborted at the end; then frames:
// a kind byte (odd: a picture, its pixels from the next bytes; even: a piece
// of bytes with a 16-bit length).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "control/VideoExport.h"
#include "formats/MjpegAviWriter.h"
#include "tests/common/AviLayout.h"
#include "tests/fuzz/FuzzCommon.h"

namespace {

using namespace cx;
using fuzz::Require;

struct TFrame
{
    std::vector<uint8_t> bytes;
    bool picture = false;
};

std::vector<uint8_t> Picture(int32_t width, int32_t height, int32_t quality, fuzz::TInputBytes& in)
{
    TXKTSingleImage image(width, height);
    const std::span<const uint8_t> pixels = in.Take(size_t(width) * size_t(height) * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
            auto at = [&](size_t k) { return i + k < pixels.size() ? uint32_t(pixels[i + k]) : 0u; };
            image.SetPixel32(x, y, 0xFF000000u | at(0) << 16 | at(1) << 8 | at(2));
        }
    image.JpegQuality = quality;
    return image.SaveToMemory("jpg");
}

void CheckFile(const std::string& path, int32_t width, int32_t height, int32_t frameTime,
               const std::vector<TFrame>& frames, uint64_t limit)
{
    const std::vector<uint8_t> file = testing_avi::ReadAll(path);
    const testing_avi::TAviLayout L = testing_avi::WalkAvi(path);
    if (!L.problems.empty()) fuzz::Broken("a completed video is well-formed: " + L.problems.front());
    Require(file.size() <= limit, "a video stays within its size limit");
    Require(L.width == uint32_t(width) && L.height == uint32_t(height), "a video's headers hold its size");
    Require(uint64_t(L.microseconds) == uint64_t(frameTime) * 1000 && L.scale == uint32_t(frameTime) &&
                L.rate == 1000,
            "a video's headers hold its frame time");
    Require(L.index.size() == frames.size() && L.frames == frames.size(),
            "a video holds every frame it took");
    for (size_t i = 0; i < frames.size(); ++i) {
        const testing_avi::TAviChunk& e = L.index[i];
        const std::vector<uint8_t>& bytes = frames[i].bytes;
        Require(
            e.size == bytes.size() && uint64_t(e.position) + 8 + e.size <= file.size() &&
                (bytes.empty() || std::memcmp(file.data() + e.position + 8, bytes.data(), bytes.size()) == 0),
            "the index points at each frame's own bytes");
        if (frames[i].picture) {
            TXKTSingleImage back;
            back.LoadFromStream(std::span<const uint8_t>(file.data() + e.position + 8, e.size));
            Require(back.Width() == width && back.Height() == height,
                    "a picture frame is of the video's size");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::TInputBytes in(data, size);
    const int32_t width = int32_t(in.U32());
    const int32_t height = int32_t(in.U32());
    const int32_t frameTime = int32_t(in.U32());
    const int32_t quality = in.Byte();
    const uint64_t limit = 232 + uint64_t(in.U16()) * 8; // the headers at least
    const int32_t framesPerSecond = int32_t(in.U32());
    const bool abortAtEnd = in.Byte() & 1;

    const int32_t exportTime = VideoFrameTime(framesPerSecond);
    Require(exportTime >= 1 && exportTime <= 1000, "every frame rate gives a frame time of 1 ms to 1 s");

    const std::string path = fuzz::WorkFolder() + "video.avi";
    std::error_code ec;
    std::filesystem::remove(path, ec);
    TAVICreator avi;
    avi.SetSizeLimit(limit);
    // what the headers can hold: the picture's bytes and the microseconds
    // of a frame in 32 bits
    const bool valid = width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0 &&
                       uint64_t(width) * uint64_t(height) * 3 <= 0xFFFFFFFFu && frameTime > 0 &&
                       uint64_t(frameTime) * 1000 <= 0xFFFFFFFFu;
    const bool created = avi.Create(path, width, height, frameTime, quality);
    Require(created == valid, "a video of a size and frame time its headers hold is made, no other");
    if (!created) {
        Require(!std::filesystem::exists(path), "a refused video leaves no file");
        return 0;
    }
    std::vector<TFrame> frames;
    while (!in.Empty()) {
        TFrame frame;
        const uint8_t kind = in.Byte();
        if ((kind & 1) && width <= 64 && height <= 64) {
            frame.bytes = Picture(width, height, quality, in);
            frame.picture = true;
        } else {
            const std::span<const uint8_t> piece = in.Piece();
            frame.bytes.assign(piece.begin(), piece.end());
        }
        if (avi.AddFrame(frame.bytes)) {
            frames.push_back(std::move(frame));
        } else {
            Require(avi.LastRefusal() == TAVICreator::TRefusal::SizeLimit,
                    "a frame is refused only at the limit");
            Require(avi.Opened(), "a refused frame leaves the video open");
        }
        Require(avi.FrameCount() == frames.size(), "the writer counts the frames it took");
    }
    if (abortAtEnd) {
        avi.Close(true);
        Require(!std::filesystem::exists(path), "an aborted video leaves no file");
        return 0;
    }
    Require(avi.Close(false), "a video is completed");
    CheckFile(path, width, height, frameTime, frames, limit);
    return 0;
}
