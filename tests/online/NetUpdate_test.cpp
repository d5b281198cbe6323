// A slave's render update on the master: refused whole when it is damaged,
// added pixel by pixel when it fits.
#include "online/net/NetUpdate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "control/Document.h"
#include "control/PassValue.h"
#include "control/RenderData.h"
#include "render/FilmLimits.h"
#include "render/Renderer.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;

namespace {

// An update as a slave writes it.
std::vector<uint8_t> Encode(int32_t passes, const std::vector<TVec4>& sums,
                            const std::vector<int32_t>& counts, bool photon = false, int64_t photonTotal = 0)
{
    std::vector<uint8_t> out;
    auto put = [&](const void* p, size_t n) {
        const size_t at = out.size();
        out.resize(at + n);
        std::memcpy(out.data() + at, p, n);
    };
    const int32_t n = int32_t(sums.size());
    put(&passes, 4);
    put(&n, 4);
    for (size_t i = 0; i < sums.size(); ++i) {
        put(&sums[i], 16);
        if (!photon) put(&counts[i], 4);
    }
    if (photon) put(&photonTotal, 8);
    return out;
}

// The whole of a file.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class NetUpdateTest : public test_support::TDocumentTest
{

  protected:
    void SetUp() override
    {
        doc.Session().Film.AccumBuffer.assign(3, TVec4{});
        doc.Session().Film.SampleCounts.assign(3, 0);
        doc.Session().Film.AccumBuffer[0] = TVec4{1, 1, 1, 1};
        doc.Session().Film.SampleCounts[0] = 2;
    }
    test_support::TProcessStateScope processState_{doc};
};

} // namespace

TEST_F(NetUpdateTest, DamagedUpdatesAreRefusedWhole)
{
    const std::vector<TVec4> sums = {{1, 2, 3, 1}, {0, 0, 0, 0}, {4, 4, 4, 2}};
    const std::vector<int32_t> counts = {1, 0, 2};
    auto good = Encode(2, sums, counts);
    EXPECT_NO_THROW(DecodeRenderUpdate(good, false));

    auto shortened = good;
    shortened.resize(good.size() - 1);
    auto longer = good;
    longer.push_back(0);
    auto negativePasses = Encode(-1, sums, counts);
    auto negativeCount = Encode(1, sums, {1, -1, 2});
    auto nan = Encode(1, {{1, std::nanf(""), 3, 1}, {}, {}}, counts);
    auto inf = Encode(1, {{1, 2, std::numeric_limits<float>::infinity(), 1}, {}, {}}, counts);
    auto hugeN = good;
    const int32_t big = int32_t(MaxUpdatePixels + 1);
    std::memcpy(hugeN.data() + 4, &big, 4);
    auto negativeN = good;
    const int32_t neg = -3;
    std::memcpy(negativeN.data() + 4, &neg, 4);
    std::vector<uint8_t> header(7, 0);
    // more passes than its samples carry, or more samples than its passes:
    // every pass gives every pixel one
    auto extraPass = Encode(3, sums, counts);
    auto passesWithoutSamples = Encode(std::numeric_limits<int32_t>::max(), {{}, {}, {}}, {0, 0, 0});
    auto extraSample = Encode(2, sums, {3, 0, 2});
    // sums that no such samples make: white or black whatever the passes
    // add, or something where nothing was sampled
    auto white = Encode(2, {{1e38f, 1e38f, 1e38f, 1}, {}, {4, 4, 4, 2}}, counts);
    auto black = Encode(2, {{-1e30f, 0, 0, 1}, {}, {4, 4, 4, 2}}, counts);
    auto withoutSamples = Encode(2, {{1, 2, 3, 1}, {0, 1, 0, 0}, {4, 4, 4, 2}}, counts);
    for (const auto* bad :
         {&shortened, &longer, &negativePasses, &negativeCount, &nan, &inf, &hugeN, &negativeN, &header,
          &extraPass, &passesWithoutSamples, &extraSample, &white, &black, &withoutSamples})
        EXPECT_THROW(DecodeRenderUpdate(*bad, false), ERenderUpdateError);
    // at the most a sample carries, and a -0 lane, it holds
    EXPECT_NO_THROW(
        DecodeRenderUpdate(Encode(2, {{MaxSampleValue, 1, -0.0f, 1}, {}, {4, 4, 4, 2}}, counts), false));
    // a photon-trace update has no counts and a total after the pixels
    auto photon = Encode(2, sums, counts, true, 77);
    EXPECT_THROW(DecodeRenderUpdate(photon, false), ERenderUpdateError);
    const TRenderUpdate p = DecodeRenderUpdate(photon, true);
    EXPECT_TRUE(p.Counts.empty());
    EXPECT_EQ(p.PhotonPassTotal, 77);
    // there every pixel has a sample of every pass
    EXPECT_THROW(
        DecodeRenderUpdate(Encode(2, {{3 * MaxSampleValue, 0, 0, 0}, {}, {}}, counts, true, 1), true),
        ERenderUpdateError);
}

// The seal of bytes.
TFileSeal SealOf(const std::vector<uint8_t>& bytes)
{
    return SealOfBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

TEST_F(NetUpdateTest, UpdateFileReadsAsItsBytesDecode)
{
    namespace fs = std::filesystem;
    const test_support::TTempFolder temp("cx-updatefile");
    const fs::path folder = temp.Path();
    auto write = [&](const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return (folder / name).string();
    };
    // more pixels than one block of the reader, the last of them marked
    const size_t n = 100000;
    std::vector<TVec4> sums(n);
    std::vector<int32_t> counts(n);
    for (size_t i = 0; i < n; ++i) {
        sums[i] = TVec4{float(i), 1, 2, 3};
        counts[i] = 1 + int32_t(i % 5);
    }
    const auto bytes = Encode(5, sums, counts);
    const TRenderUpdate u = ReadRenderUpdate(write("whole.tmp", bytes), SealOf(bytes), false, int64_t(n));
    EXPECT_EQ(u.Passes, 5);
    EXPECT_EQ(u.Counts, counts);
    ASSERT_EQ(u.Sums.size(), n);
    EXPECT_EQ(u.Sums[n - 1].x, float(n - 1));
    const auto photon = Encode(2, sums, counts, true, 9);
    const TRenderUpdate p = ReadRenderUpdate(write("photon.tmp", photon), SealOf(photon), true, int64_t(n));
    EXPECT_EQ(p.PhotonPassTotal, 9);
    EXPECT_EQ(p.Sums[65537].x, 65537.0f);

    // a cut file, a damaged one and a missing one are refused like damaged
    // bytes, sealed as they are
    auto cut = bytes;
    cut.resize(bytes.size() - 3);
    auto nan = bytes;
    const float bad = std::nanf("");
    std::memcpy(nan.data() + 8 + 20 * 9000, &bad, 4);
    EXPECT_THROW(ReadRenderUpdate(write("cut.tmp", cut), SealOf(cut), false, int64_t(n)), ERenderUpdateError);
    EXPECT_THROW(ReadRenderUpdate(write("nan.tmp", nan), SealOf(nan), false, int64_t(n)), ERenderUpdateError);
    EXPECT_THROW(ReadRenderUpdate((folder / "missing.tmp").string(), SealOf(bytes), false, int64_t(n)),
                 ERenderUpdateError);
    // of another render size than the job: refused whole
    EXPECT_THROW(ReadRenderUpdate(write("other.tmp", bytes), SealOf(bytes), false, int64_t(n) - 1),
                 ERenderUpdateError);
}

// Anyone who could write the shared folder renamed a file of its own over
// the slave's finished update: with one sum not a number the master said
// what it read ("a sum that is not a number"), a valid one (1 pass, pixel 0
// red 50) it merged. The master takes the bytes the slave sealed or none,
// and says only that the file is not as sealed, whatever it holds.
TEST_F(NetUpdateTest, AnUpdateRenamedOverTheSlavesIsRefusedWhateverItHolds)
{
    namespace fs = std::filesystem;
    const test_support::TTempFolder temp("cx-forgedupdate");
    const fs::path file = fs::path(temp.Path()) / "$abc123.tmp";
    const std::vector<TVec4> sums = {{1, 2, 3, 1}, {0, 0, 0, 0}, {4, 4, 4, 2}};
    const std::vector<int32_t> counts = {1, 0, 2};
    const auto slaves = Encode(2, sums, counts);
    const TFileSeal seal = SealOf(slaves);
    auto nan = slaves;
    const float bad = std::nanf("");
    std::memcpy(nan.data() + 8, &bad, 4);
    struct Case
    {
        const char* what;
        std::vector<uint8_t> planted;
    };
    const Case cases[] = {
        {"a sum that is not a number", nan},
        {"one pass, pixel 0 red 50", Encode(1, {{50, 0, 0, 1}, {}, {}}, {1, 0, 0})},
        {"the slave's with one byte more",
         [&] {
             auto b = slaves;
             b.push_back(0);
             return b;
         }()},
        {"the slave's cut short", std::vector<uint8_t>(slaves.begin(), slaves.end() - 4)},
        {"nothing", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // the slave's, then the planted file renamed over it
        test_support::WriteAll(file, std::string(slaves.begin(), slaves.end()));
        test_support::WriteAll(file.string() + ".planted", std::string(c.planted.begin(), c.planted.end()));
        fs::rename(file.string() + ".planted", file);
        try {
            ReadRenderUpdate(file.string(), seal, false, 3);
            ADD_FAILURE() << "a planted update was taken";
        } catch (const ERenderUpdateError& e) {
            const std::string why = e.what();
            EXPECT_NE(why.find("changed after it was sealed"), std::string::npos) << why;
            EXPECT_EQ(why.find("not a number"), std::string::npos) << why;
        }
    }
    // the slave's own is taken
    test_support::WriteAll(file, std::string(slaves.begin(), slaves.end()));
    const TRenderUpdate u = ReadRenderUpdate(file.string(), seal, false, 3);
    EXPECT_EQ(u.Counts, counts);
}

TEST_F(NetUpdateTest, MergeAddsSumsAndCountsPerPixel)
{
    TFilm& film = doc.Session().Film;
    const TRenderUpdate u =
        DecodeRenderUpdate(Encode(2, {{1, 2, 3, 1}, {5, 5, 5, 1}, {0, 0, 0, 0}}, {2, 2, 0}), false);
    ASSERT_TRUE(MergeRenderUpdate(doc, u));
    EXPECT_EQ(film.SampleCounts, (std::vector<int32_t>{4, 2, 0}));
    EXPECT_EQ(film.AccumBuffer[0].x, 2.0f);
    EXPECT_EQ(film.AccumBuffer[0].z, 4.0f);
    EXPECT_EQ(film.AccumBuffer[1].x, 5.0f);
    // a pixel without samples keeps what the passes would start it with
    EXPECT_EQ(film.AccumBuffer[2].x, 0.0f);
}

TEST_F(NetUpdateTest, UpdatesThatDoNotFitChangeNothing)
{
    TFilm& film = doc.Session().Film;
    std::string why;
    // another render size
    EXPECT_FALSE(MergeRenderUpdate(doc, DecodeRenderUpdate(Encode(1, {{1, 1, 1, 1}}, {1}), false), &why));
    EXPECT_EQ(why, "its render size differs");
    // a count that would overflow
    film.SampleCounts[1] = std::numeric_limits<int32_t>::max() - 1;
    EXPECT_FALSE(MergeRenderUpdate(
        doc, DecodeRenderUpdate(Encode(2, {{1, 1, 1, 1}, {1, 1, 1, 1}, {}}, {1, 2, 0}), false), &why));
    EXPECT_EQ(why, "its sample counts would overflow");
    EXPECT_EQ(film.SampleCounts[0], 2);
    EXPECT_EQ(film.AccumBuffer[0].x, 1.0f);
    film.SampleCounts[1] = 0;
    // finite sums that add up to infinity, on the last pixel only (no
    // update that reads adds up so far: this one is made by hand)
    TRenderUpdate big;
    big.Passes = 1;
    big.Sums = {{1, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 3e38f, 1}};
    big.Counts = {1, 0, 1};
    ASSERT_TRUE(MergeRenderUpdate(doc, big, &why));
    EXPECT_EQ(film.AccumBuffer[2].z, 3e38f);
    EXPECT_FALSE(MergeRenderUpdate(doc, big, &why));
    EXPECT_EQ(why, "its sums would overflow");
    EXPECT_EQ(film.AccumBuffer[2].z, 3e38f);
    EXPECT_EQ(film.AccumBuffer[0].x, 2.0f);
    EXPECT_EQ(film.SampleCounts, (std::vector<int32_t>{3, 0, 1}));
}

TEST_F(NetUpdateTest, MergedPictureIsDeveloped)
{
    TFilm& film = doc.Session().Film;
    doc.Camera.ViewWidth = 3;
    doc.Camera.ViewHeight = 1;
    film.DisplayImage = TXKTSingleImage::CreateFromParams(3, 1, 88);
    film.DisplayImage.SetPixel32(1, 0, 0);
    ASSERT_TRUE(MergeRenderUpdate(
        doc, DecodeRenderUpdate(Encode(1, {{0, 0, 0, 0}, {0.5f, 0.5f, 0.5f, 1}, {0, 0, 0, 0}}, {0, 1, 0}),
                                false)));
    // the merged pixel shows as the passes would develop it
    EXPECT_EQ(film.DisplayImage.GetPixel32(1, 0),
              DevelopPixel(CurrentDevelopParams(doc), {0.5f, 0.5f, 0.5f, 1}, 1));
    EXPECT_EQ(film.DisplayImage.GetPixel32(0, 0), DevelopPixel(CurrentDevelopParams(doc), {1, 1, 1, 1}, 2));
    EXPECT_EQ(film.DisplayImage.GetPixel32(2, 0), DevelopPixel(CurrentDevelopParams(doc), {}, 0));
}

TEST_F(NetUpdateTest, SlaveUpdateCarriesWhatIsNewAndNothingIsLost)
{
    TFilm& film = doc.Session().Film;
    TPassControl& control = doc.Session().Control;
    namespace fs = std::filesystem;
    const test_support::TTempFolder temp("cx-slaveupdate");
    const fs::path folder = temp.Path();
    film.AccumBuffer[2] = TVec4{3, 2, 1, 1};
    film.SampleCounts[2] = 2;
    doc.State.PassCount = 2;

    // a stop in progress, or a file that cannot be made: nothing is taken
    control.StopRequested = true;
    EXPECT_FALSE(SaveSlaveUpdate(doc, (folder / "a.tmp").string()));
    control.StopRequested = false;
    EXPECT_FALSE(SaveSlaveUpdate(doc, (folder / "missing" / "b.tmp").string()));
    EXPECT_EQ(film.SampleCounts, (std::vector<int32_t>{2, 0, 2}));
    EXPECT_EQ(doc.State.PassCount.load(), 2);

    // the master reads back what the passes gathered; the slave starts afresh
    ASSERT_TRUE(SaveSlaveUpdate(doc, (folder / "c.tmp").string()));
    const TRenderUpdate u = DecodeRenderUpdate(ReadBytes(folder / "c.tmp"), false);
    EXPECT_EQ(u.Passes, 2);
    EXPECT_EQ(u.Counts, (std::vector<int32_t>{2, 0, 2}));
    EXPECT_EQ(u.Sums[2].x, 3.0f);
    EXPECT_EQ(film.SampleCounts, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(film.AccumBuffer[0].x, 0.0f);
    EXPECT_EQ(doc.State.PassCount.load(), 0);
    // twice without a pass between: the second holds nothing
    ASSERT_TRUE(SaveSlaveUpdate(doc, (folder / "d.tmp").string()));
    const TRenderUpdate empty = DecodeRenderUpdate(ReadBytes(folder / "d.tmp"), false);
    EXPECT_EQ(empty.Passes, 0);
    EXPECT_EQ(empty.Counts, (std::vector<int32_t>{0, 0, 0}));
    EXPECT_EQ(empty.Sums[2].x, 0.0f);
}

TEST_F(NetUpdateTest, SlaveUpdateLayoutTakesWhatWasGathered)
{
    TPassControl& control = doc.Session().Control;
    namespace fs = std::filesystem;
    const test_support::TTempFolder temp("cx-updatelayout");
    const fs::path folder = temp.Path();
    auto head = [](const std::vector<uint8_t>& bytes, int32_t& passes, int32_t& n) {
        std::memcpy(&passes, bytes.data(), 4);
        std::memcpy(&n, bytes.data() + 4, 4);
    };
    // the passes of the samples it holds: a pass cut short by a pause gave
    // a pixel a sample that no pass count holds
    doc.State.PassCount = 5;
    doc.Session().Film.SampleCounts = {5, 6, 5};
    ASSERT_TRUE(SaveSlaveUpdate(doc, (folder / "u1.bin").string()));
    const auto first = ReadBytes(folder / "u1.bin");
    ASSERT_EQ(first.size(), 8u + 20u * 3u);
    int32_t passes = 0, n = 0;
    head(first, passes, n);
    EXPECT_EQ(passes, 6);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(DecodeRenderUpdate(first, false).Counts, (std::vector<int32_t>{5, 6, 5}));
    // taken: the next one holds nothing but its size
    ASSERT_TRUE(SaveSlaveUpdate(doc, (folder / "u2.bin").string()));
    const auto second = ReadBytes(folder / "u2.bin");
    ASSERT_EQ(second.size(), first.size());
    head(second, passes, n);
    EXPECT_EQ(passes, 0);
    EXPECT_EQ(n, 3);
    EXPECT_TRUE(std::all_of(second.begin() + 8, second.end(), [](uint8_t b) { return b == 0; }));
    // photon tracing: no counts, the pass total last
    doc.Settings.PhotonTraceMode = true;
    PhotonPassTotal = 77;
    ASSERT_TRUE(SaveSlaveUpdate(doc, (folder / "u3.bin").string()));
    const auto third = ReadBytes(folder / "u3.bin");
    ASSERT_EQ(third.size(), 8u + 16u * 3u + 8u);
    int64_t total = 0;
    std::memcpy(&total, third.data() + third.size() - 8, 8);
    EXPECT_EQ(total, 77);
    EXPECT_EQ(DecodeRenderUpdate(third, true).PhotonPassTotal, 77);
    doc.Settings.PhotonTraceMode = false;
    PhotonPassTotal = 0;
    // a stop in progress writes nothing
    control.StopRequested = true;
    EXPECT_FALSE(SaveSlaveUpdate(doc, (folder / "u4.bin").string()));
    EXPECT_FALSE(fs::exists(folder / "u4.bin"));
    control.StopRequested = false;
}
