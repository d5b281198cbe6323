/*
 * Tests the MJPEG AVI writer. TAVICreator is opened with Create(path, width, height, frame
 * milliseconds, quality), fed complete JPEG files through AddFrame, and finished with Close(false)
 * or discarded with Close(true). Each written file is checked by walking its chunks with WalkAvi
 * and by ExpectPlayable reading it back. Helpers build gradient JPEGs and pad them to exact byte
 * sizes, so chunk padding, JUNK placement and size limits can be hit exactly. Refusals are read
 * back through LastRefusal and ErrorText.
 */
#include "formats/MjpegAviWriter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "codecs/VecImage.h"
#include "tests/common/AviChecks.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

using namespace testing_avi;
namespace fs = std::filesystem;

// A complete JPEG of w x h with a gradient that depends on `seed`.
std::vector<uint8_t> Jpeg(int w, int h, int seed)
{
    // Pixels are 4 bytes each, row after row; the seed shifts the colours so frames differ.
    TXKTSingleImage im(w, h);
    uint8_t* p = im.Bits();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, p += 4) {
            p[0] = uint8_t(x * 8 + seed * 40);
            p[1] = uint8_t(y * 16);
            p[2] = uint8_t(seed * 70);
            p[3] = 255;
        }
    im.JpegQuality = 90;
    return im.SaveToMemory("jpg");
}

// The same picture grown to exactly `size` bytes with a comment segment
// after the start marker (a comment holds at most 65533 bytes).
std::vector<uint8_t> PaddedJpeg(int w, int h, int seed, size_t size)
{
    std::vector<uint8_t> j = Jpeg(w, h, seed);
    // Keeps the first two bytes (the start marker); comment segments go right after them, and the
    // rest of the picture follows.
    std::vector<uint8_t> out(j.begin(), j.begin() + 2);
    size_t need = size - j.size();
    while (need > 0) {
        // A segment is FF FE, a 2-byte length and a payload, seg bytes in all. The length counts
        // itself, so it is seg - 2, at most 65535. For example, need = 70000 gives segments of
        // 65537 and 4463 bytes.
        const size_t seg = std::min<size_t>(need, 65535 + 2);
        // A segment shorter than 4 bytes cannot hold a marker and a length, so a remainder of 1 to
        // 3 bytes cannot be padded.
        EXPECT_GE(seg, 4u);
        const size_t len = seg - 2;
        out.insert(out.end(), {0xFF, 0xFE, uint8_t(len >> 8), uint8_t(len)});
        out.insert(out.end(), len - 2, uint8_t('c'));
        need -= seg;
    }
    out.insert(out.end(), j.begin() + 2, j.end());
    return out;
}

// The folder is emplaced in SetUp, so every test gets a fresh one.
class AviWriter : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        folder_.emplace("cx-avi-test");
        dir_ = folder_->Path();
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::optional<test_support::TTestFolder> folder_; // also the settings store's
    std::string dir_;
};

TEST_F(AviWriter, HeadersChunksAndIndexMatchTheFileAndFfmpegReadsEveryFrame)
{
    const std::string file = Path("four frames.avi");
    TAVICreator avi;
    // 50 ms per frame at quality 90; the headers below expect 50000 µs, scale/rate 50/1000 (20
    // fps) and quality 90 × 100 = 9000.
    ASSERT_TRUE(avi.Create(file, 32, 16, 50, 90));
    const std::vector<std::vector<uint8_t>> frames = {Jpeg(32, 16, 0), PaddedJpeg(32, 16, 1, 1001),
                                                      PaddedJpeg(32, 16, 2, 25000), Jpeg(32, 16, 3)};
    ASSERT_EQ(frames[1].size(), 1001u);
    for (const auto& f : frames)
        ASSERT_TRUE(avi.AddFrame(f));
    ASSERT_TRUE(avi.Close(false));
    EXPECT_FALSE(avi.Opened());

    const TAviLayout L = WalkAvi(file);
    EXPECT_TRUE(L.problems.empty()) << ::testing::PrintToString(L.problems);
    EXPECT_EQ(L.width, 32u);
    EXPECT_EQ(L.height, 16u);
    EXPECT_EQ(L.frames, 4u);
    EXPECT_EQ(L.microseconds, 50000u);
    EXPECT_EQ(L.scale, 50u);
    EXPECT_EQ(L.rate, 1000u);
    EXPECT_EQ(L.quality, 9000u);
    ASSERT_EQ(L.index.size(), 4u);
    // 232 bytes of headers come before the first frame chunk, the same size as a file with no
    // frames.
    EXPECT_EQ(L.index[0].position, 232u); // absolute offsets
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(L.index[i].size, frames[i].size());
    // the odd frame is padded; the index keeps its own size
    EXPECT_EQ(L.index[2].position, L.index[1].position + 8 + 1001 + 1);
    // junk follows the first frame that ends beyond 20,000 bytes, and only it
    std::vector<std::string> order;
    for (const auto& c : L.movi)
        order.push_back(c.id);
    // The third frame (25000 bytes) is the first to end past 20,000 bytes, so a 1-byte JUNK chunk
    // follows it and no other frame.
    EXPECT_EQ(order, (std::vector<std::string>{"00db", "00db", "00db", "JUNK", "00db"}));
    EXPECT_EQ(L.movi[3].size, 1u);
    const double moviBytes = double(L.moviBytes);
    // Average chunk bytes per frame times 20 frames per second, rounded.
    EXPECT_EQ(L.maxBytesPerSecond, uint32_t(std::nearbyint(moviBytes / 4 * 1000 / 50)));
    ExpectPlayable(file, 4, 32, 16, "20/1");
}

TEST_F(AviWriter, WholeMillisecondFrameTimesGiveTheirOwnRate)
{
    // 33 ms: 30 frames per second are kept as 1000/33
    const std::string file = Path("thirty.avi");
    TAVICreator avi;
    ASSERT_TRUE(avi.Create(file, 16, 16, 33, 50));
    ASSERT_TRUE(avi.AddFrame(Jpeg(16, 16, 1)));
    ASSERT_TRUE(avi.Close(false));
    // 1000 ms / 33 ms does not divide evenly, so the rate stays the fraction 1000/33 rather than a
    // rounded whole number.
    ExpectPlayable(file, 1, 16, 16, "1000/33");
    EXPECT_EQ(WalkAvi(file).microseconds, 33000u);
}

TEST_F(AviWriter, RefusedSizesAndFrameTimesMakeNoFile)
{
    struct Case
    {
        int w, h, ms;
    };
    // Zero, negative and odd sizes (15, 17), and a zero frame time, are refused.
    for (const Case c : {Case{0, 16, 50}, Case{16, 0, 50}, Case{15, 16, 50}, Case{16, 17, 50},
                         Case{-2, 16, 50}, Case{16, 16, 0},
                         // what the headers cannot hold: a frame's microseconds, the picture's bytes
                         Case{16, 16, 4294968}, Case{65536, 32768, 50}}) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.ms << " ms");
        const std::string file = Path("refused.avi");
        TAVICreator avi;
        EXPECT_FALSE(avi.Create(file, c.w, c.h, c.ms, 90));
        EXPECT_FALSE(fs::exists(file));
        EXPECT_FALSE(avi.AddFrame(Jpeg(16, 16, 0)));
        // A refused Create leaves the writer closed, so a later AddFrame reports NotOpen.
        EXPECT_EQ(avi.LastRefusal(), TAVICreator::TRefusal::NotOpen);
    }
}

TEST_F(AviWriter, AbortLeavesNoFileAndNoRegularFileIsNeverTouched)
{
    const std::string file = Path("aborted.avi");
    TAVICreator avi;
    ASSERT_TRUE(avi.Create(file, 16, 16, 50, 90));
    ASSERT_TRUE(avi.AddFrame(Jpeg(16, 16, 0)));
    // Aborting returns false and removes the partly written file.
    EXPECT_FALSE(avi.Close(true));
    EXPECT_FALSE(fs::exists(file));

    // a device or a folder is refused, and stays
    EXPECT_FALSE(avi.Create("/dev/null", 16, 16, 50, 90));
    EXPECT_TRUE(fs::exists("/dev/null"));
    EXPECT_FALSE(avi.Create(dir_, 16, 16, 50, 90));
    EXPECT_TRUE(fs::is_directory(dir_));
}

TEST_F(AviWriter, AFileWithoutFramesIsStillWellFormed)
{
    const std::string file = Path("empty.avi");
    TAVICreator avi;
    ASSERT_TRUE(avi.Create(file, 16, 16, 50, 90));
    ASSERT_TRUE(avi.Close(false));
    const TAviLayout L = WalkAvi(file);
    EXPECT_TRUE(L.problems.empty()) << ::testing::PrintToString(L.problems);
    EXPECT_EQ(L.frames, 0u);
    // With no frames the file is only its headers and an empty index.
    EXPECT_EQ(fs::file_size(file), 232u);
}

TEST_F(AviWriter, AFrameBeyondTheSizeLimitIsRefusedAndTheFileKeepsTheOthers)
{
    const std::string file = Path("limit.avi");
    TAVICreator avi;
    // The limit fits the headers, three 1100-byte chunks, 8 + 16 × 3 bytes of index for three
    // entries, and 10 bytes more. A fourth chunk passes it.
    avi.SetSizeLimit(232 + 3 * 1100 + 10 + 8 + 16 * 3);
    ASSERT_TRUE(avi.Create(file, 32, 16, 50, 90));
    // 1092 bytes of data plus the 8-byte chunk header make 1100 bytes, which is even, so no pad
    // byte is added.
    const std::vector<uint8_t> frame = PaddedJpeg(32, 16, 0, 1092); // 1100 bytes as a chunk
    int added = 0;
    while (avi.AddFrame(frame))
        ++added;
    EXPECT_EQ(added, 3);
    EXPECT_EQ(avi.LastRefusal(), TAVICreator::TRefusal::SizeLimit);
    ASSERT_TRUE(avi.Close(false));
    EXPECT_LE(fs::file_size(file), 232u + 3 * 1100 + 10 + 8 + 16 * 3);
    ExpectPlayable(file, 3);
}

TEST_F(AviWriter, AFailedWriteCutsTheFileBackToItsWholeFramesAndCompletesIt)
{
    const std::string file = Path("full disk.avi");
    TAVICreator avi;
    ASSERT_TRUE(avi.Create(file, 32, 16, 50, 90));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(avi.AddFrame(Jpeg(32, 16, i)));
    // The file may grow by a little more than its index from here: the next
    // big frame's write fails half-way, as on a full disk.
    const auto size = fs::file_size(avi.WritingTo());
    // With SIGXFSZ ignored, a write past the file-size limit fails with an error instead of ending
    // the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit lim = old;
    // Only 200 bytes of room are left, so the 20000-byte frame fails partway through its write.
    lim.rlim_cur = rlim_t(size + 200);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    const bool added = avi.AddFrame(PaddedJpeg(32, 16, 5, 20000));
    // Close runs while the limit is still set. The writer already completed the file when the
    // write failed, so Close has nothing left to do and returns false.
    const bool closed = avi.Close(false);
    // The limit and the signal are restored before checking, so ExpectPlayable and later tests are
    // not capped.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_FALSE(added);
    EXPECT_EQ(avi.LastRefusal(), TAVICreator::TRefusal::WriteFailed);
    EXPECT_FALSE(avi.ErrorText().empty());
    EXPECT_TRUE(avi.Salvaged());
    EXPECT_FALSE(closed); // already completed
    ExpectPlayable(file, 3);
}

} // namespace
} // namespace cx
