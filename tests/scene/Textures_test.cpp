#include "scene/Textures.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "formats/ModelReader.h"
#include "runstate/Memory.h"
#include "runstate/RunState.h"
#include "scene/Material.h"
#include "scene/Paths.h"
#include "scene/Ports.h"
#include "scene/Scene.h"
#include "tests/common/PictureHeaders.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/RoundTripValues.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

TColorFPRec Rgba(float r, float g, float b, float a = 1)
{
    TColorFPRec c;
    c.R = r;
    c.G = g;
    c.B = b;
    c.A = a;
    return c;
}

class TexturesTest : public test_support::TSceneDocumentTest
{
  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "cx-textures-XXXXXX").string();
        Dir = ::mkdtemp(tmpl.data());
        env_.Set("CANDELORIX_CONFIG_DIR", Dir.c_str());
        CreateDefaultMaterials(scene);
        doc.State.GLUpdateMask = 0;
    }
    void TearDown() override
    {
        InstallResourceStore(nullptr);
        InstallTexturePreview(nullptr);
        std::error_code ec;
        fs::remove_all(Dir, ec);
    }
    // Writes a w x h picture filled with one colour.
    std::string Picture(const std::string& rel, int w, int h, TColorFPRec c)
    {
        const std::string path = Dir + "/" + rel;
        TXKTSingleImage im(w, h);
        im.Fill(c);
        // as the user (or another program) writes it: also over one the test read
        const std::vector<std::uint8_t> png = im.SaveToMemory("png");
        test_support::WriteAll(path, std::string(png.begin(), png.end()));
        return path;
    }
    std::string Dir;
    test_support::TProcessStateScope processState_{doc};
    TScene scene;
};

} // namespace

TEST_F(TexturesTest, SameFileUnderDifferentCaseSharesOneEntry)
{
    Picture("T/Wood.PNG", 4, 2, Rgba(0.5f, 0.25f, 0, 1));
    TMaterial a("a"), b("b");
    std::string error;
    // Models carry Windows paths in any case: both resolve to the one file.
    ASSERT_TRUE(LoadTexture(scene, NeverStops, a, Dir + "\\T\\Wood.PNG", error, false)) << error;
    ASSERT_TRUE(LoadTexture(scene, NeverStops, b, Dir + "/t/wood.png", error, false)) << error;
    ASSERT_EQ(scene.Textures.size(), 1u);
    EXPECT_EQ(scene.Textures[0].FileName, TextureKey(Dir + "\\t\\wood.png"));
    EXPECT_EQ(scene.Textures[0].GLName, GLNameNotUploaded);
    EXPECT_EQ(a.TextureIndex, 0);
    EXPECT_EQ(b.TextureIndex, 0);
    EXPECT_EQ(a.TextureImage, b.TextureImage);
    EXPECT_TRUE(a.HasTexture);
    EXPECT_EQ(a.TextureWidth, 4);
    EXPECT_EQ(a.TextureHeight, 2);
    EXPECT_TRUE(error.empty());
}

TEST_F(TexturesTest, LoadFailuresGiveTheirTextsAndLoseNothing)
{
    const std::string good = Picture("good.png", 2, 2, Rgba(1, 0, 0));
    std::ofstream(Dir + "/a.xyz") << "not a picture";
    std::ofstream(Dir + "/layers.psd") << "8BPS\x00\x01 a picture of layers";
    {
        auto bytes = TXKTSingleImage(8, 8).SaveToMemory("png");
        bytes.resize(bytes.size() / 2);
        std::ofstream(Dir + "/cut.png", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        std::ofstream(Dir + "/empty.png", std::ios::binary);
        fs::create_directories(Dir + "/folder.png");
    }
    struct Case
    {
        std::string file, wantError;
    } cases[] = {
        {Dir + "/missing.png", "Error loading image file...\r\n" + Dir + "/missing.png"},
        // a model's path named as a path of this machine: once "/m/tex\\wood.png"
        {Dir + "\\tex\\wood.png", "Error loading image file...\r\n" + Dir + "/tex/wood.png"},
        // with the decoder's reason (once the name alone was said)
        {Dir + "/a.xyz", "Unable to load image file...\r\n" + Dir + "/a.xyz\r\nUnsupported image format"},
        {Dir + "/layers.psd",
         "Unable to load image file...\r\n" + Dir + "/layers.psd\r\nUnsupported image format"},
        {Dir + "/cut.png", "Unable to load image file...\r\n" + Dir +
                               "/cut.png\r\nPNG decode failed: PNG file is "
                               "truncated: \"" +
                               Dir + "/cut.png\""},
        {Dir + "/empty.png", "Unable to load image file...\r\n" + Dir +
                                 "/empty.png\r\nImage file is empty: \"" + Dir + "/empty.png\""},
        // a folder of a picture's name says so (once the name alone was said)
        {Dir + "/folder.png",
         "Error loading image file...\r\n" + Dir + "/folder.png\r\nIt is a folder, not a picture."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ClearTextures(scene);
        TMaterial m("m");
        std::string error;
        ASSERT_TRUE(LoadTexture(scene, NeverStops, m, good, error, false));
        TXKTSingleImage* before = m.TextureImage;
        EXPECT_FALSE(LoadTexture(scene, NeverStops, m, c.file, error, false));
        EXPECT_EQ(error, c.wantError);
        if (c.wantError.rfind("Error", 0) == 0) {
            // a missing file leaves the previous texture in place
            EXPECT_EQ(m.TextureImage, before);
            EXPECT_EQ(m.TextureIndex, 0);
            EXPECT_TRUE(m.HasTexture);
            EXPECT_EQ(m.TextureFileName, good);
        } else {
            EXPECT_EQ(m.TextureImage, nullptr);
            EXPECT_EQ(m.TextureIndex, -1);
            EXPECT_FALSE(m.HasTexture);
            EXPECT_TRUE(m.TextureFileName.empty());
        }
        // the good entry is untouched and nothing half-loaded was left behind
        ASSERT_EQ(scene.Textures.size(), 1u);
        EXPECT_EQ(scene.Textures[0].Image->Width(), 2);
    }
    EXPECT_EQ(FindOrAddTexture(scene, NeverStops, Dir + "/a.xyz", true, false), -1);
    EXPECT_EQ(FindOrAddTexture(scene, NeverStops, Dir + "/missing.png", true, false), -1);
    EXPECT_EQ(FindOrAddTexture(scene, NeverStops, good, false, false), 0);
    EXPECT_EQ(FindOrAddTexture(scene, NeverStops, Dir + "/other.png", false, false), -1);
}

// The process's own limit (ulimit -v) counts as the machine's memory does:
// every decoder refuses a picture whose decoding would pass what the limit
// leaves, before it takes any of it: a PNG, a run-length TGA and a BMP of
// 16000 x 16000 (their data is no picture: the refusal comes first). Once
// the PNG ran for seconds to 1.8 GB and ended in an allocation failure, and
// the TGA was decoded to 2 GB unchecked. In a child process of its own, as
// the limit holds for the whole process.
TEST(PictureLimits, TheProcessLimitRefusesPicturesBeforeTheyAreDecoded)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer's own memory passes any such limit";
#else
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer's own memory passes any such limit";
#endif
#endif
    std::string tga(18, '\0');
    tga[2] = 10; // run-length true colour
    tga[12] = char(16000 & 0xFF), tga[13] = char(16000 >> 8);
    tga[14] = char(16000 & 0xFF), tga[15] = char(16000 >> 8);
    tga[16] = 24;
    for (int i = 0; i < 8192; ++i)
        tga += std::string("\xFF\x10\x20\x30", 4); // 128 pixels each
    std::string bmp(54, '\0');
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40;
    bmp[18] = char(16000 & 0xFF), bmp[19] = char(16000 >> 8);
    bmp[22] = char(16000 & 0xFF), bmp[23] = char(16000 >> 8);
    bmp[26] = 1, bmp[28] = 24;
    bmp += std::string(64 << 10, '\x10');
    const std::string pictures[] = {test_support::PngHeaderOnly(16000, 16000, 64 << 10), tga, bmp};
    const pid_t child = fork();
    if (child == 0) {
        // what the process holds now, and 600 MB more
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t cap = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + (rlim_t(600) << 20);
        const struct rlimit limit = {cap, cap};
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(100);
        const int64_t left = AvailableMemoryBytes();
        if (left <= 0 || left > (int64_t(600) << 20)) _exit(101);
        int failed = 0;
        for (size_t i = 0; i < std::size(pictures); ++i) {
            TXKTSingleImage picture;
            try {
                picture.LoadFromStream(std::span<const uint8_t>(
                    reinterpret_cast<const uint8_t*>(pictures[i].data()), pictures[i].size()));
                failed |= 1 << i;
            } catch (const ImageError& e) {
                if (std::string(e.what()).find("Image is too large for the memory") == std::string::npos)
                    failed |= 1 << i;
            } catch (...) {
                failed |= 1 << i;
            }
        }
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the PNG, 2: the TGA, 4: the BMP was not refused; 100, 101: "
                                         "the limit could not be set or was not seen";
#endif
}

// A picture whose decoded size the machine cannot give is refused by name,
// with its size and the memory free, before it is decoded: a PNG of 746 KB
// and 16000 x 16000 once took 2 GB and 14 s as a texture. The header of
// such a picture is enough to tell (its data here is no picture at all).
TEST_F(TexturesTest, APictureLargerThanTheMemoryIsRefusedByNameBeforeItIsDecoded)
{
    for (const char* name : {"huge.png", "huge.bmp"}) {
        SCOPED_TRACE(name);
        const std::string file = Dir + "/" + name;
        if (std::string(name) == "huge.png") {
            std::ofstream(file, std::ios::binary) << test_support::PngHeaderOnly(16000, 16000, 64 << 10);
        } else {
            // a BMP header of 16000 x 16000 at 24 bits, and a little data
            std::string bmp(54, '\0');
            bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40;
            bmp[18] = char(16000 & 0xFF), bmp[19] = char(16000 >> 8);
            bmp[22] = char(16000 & 0xFF), bmp[23] = char(16000 >> 8);
            bmp[26] = 1, bmp[28] = 24;
            std::ofstream(file, std::ios::binary) << bmp << std::string(64 << 10, '\x10');
        }
        SetAvailableMemoryProvider([] { return int64_t(512) << 20; });
        ClearTextures(scene);
        TMaterial m("m");
        std::string error;
        EXPECT_FALSE(LoadTexture(scene, NeverStops, m, file, error, false));
        SetAvailableMemoryProvider(nullptr);
        EXPECT_EQ(error.rfind("Unable to load image file...\r\n" + file + "\r\n", 0), 0u) << error;
        EXPECT_NE(error.find("Image is too large for the memory this machine can give (16000 x 16000 takes "
                             "about 1.9 GB, more than the 512.0 MB that is free)"),
                  std::string::npos)
            << error;
        EXPECT_FALSE(m.HasTexture);
        EXPECT_TRUE(scene.Textures.empty());
    }
}

TEST_F(TexturesTest, FallsBackToTheTexturesFolder)
{
    const std::string there = Picture("house_textures/Brick.png", 2, 1, Rgba(0, 1, 0));
    scene.TexturesPath = Dir + "\\house_textures\\";
    TMaterial m("m");
    std::string error;
    ASSERT_TRUE(LoadTexture(scene, NeverStops, m, "c:\\users\\bob\\desktop\\brick.png", error, false))
        << error;
    EXPECT_EQ(m.TextureFileName, scene.TexturesPath + "brick.png");
    EXPECT_EQ(m.TextureWidth, 2);
    EXPECT_TRUE(ModelFileExists(m.TextureFileName));
    // no fallback when the name is not there either
    EXPECT_FALSE(LoadTexture(scene, NeverStops, m, "c:\\x\\nothing.png", error, false));
    EXPECT_EQ(error, "Error loading image file...\r\nc:/x/nothing.png");
}

TEST_F(TexturesTest, LuminanceStatistics)
{
    struct Case
    {
        std::vector<TColorFPRec> texels;
        float min, max;
    } cases[] = {
        {{Rgba(0.5f, 0.5f, 0.5f)}, 128 / 255.0f, 128 / 255.0f}, // weights sum to 1
        {{Rgba(1, 0, 0), Rgba(0, 1, 0), Rgba(0, 0, 1)}, 0.072169f, 0.71516f},
        {{Rgba(0, 0, 0), Rgba(1, 1, 1)}, 0, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        TXKTSingleImage im(int(c.texels.size()), 1);
        for (int x = 0; x < int(c.texels.size()); ++x)
            im.SetPixelFP(x, 0, c.texels[std::size_t(x)]);
        const std::string path = Dir + "/stat" + std::to_string(n++) + ".png";
        im.SaveToFile(path);
        TMaterial m("m");
        std::string error;
        ASSERT_TRUE(LoadTexture(scene, NeverStops, m, path, error, false));
        EXPECT_NEAR(m.TextureMinLuminance, c.min, 1e-3f);
        EXPECT_NEAR(m.TextureMaxLuminance, c.max, 1e-3f);
    }
    // Float pictures can go beyond 1: clamped.
    TXKTSingleImage hdr(1, 1, TImageFormat::A32R32G32B32F);
    hdr.Fill(Rgba(5, 5, 5));
    hdr.SaveToFile(Dir + "/bright.hdr");
    TMaterial m("m");
    std::string error;
    ASSERT_TRUE(LoadTexture(scene, NeverStops, m, Dir + "/bright.hdr", error, false));
    EXPECT_FLOAT_EQ(m.TextureMaxLuminance, 1.0f);
}

TEST_F(TexturesTest, FailedReloadKeepsTheSharedEntry)
{
    const std::string path = Picture("wall.png", 2, 2, Rgba(1, 1, 1));
    TMaterial a("a"), b("b");
    std::string error;
    ASSERT_TRUE(LoadTexture(scene, NeverStops, a, path, error, false));
    ASSERT_TRUE(LoadTexture(scene, NeverStops, b, path, error, false));
    Picture("later.png", 1, 1, Rgba(0, 0, 0));
    TMaterial c("c");
    ASSERT_TRUE(LoadTexture(scene, NeverStops, c, Dir + "/later.png", error, false));
    TXKTSingleImage* shared = a.TextureImage;

    std::ofstream(path, std::ios::binary | std::ios::trunc) << "broken";
    EXPECT_FALSE(LoadTexture(scene, NeverStops, a, path, error, true));
    EXPECT_EQ(error,
              "Unable to load image file...\r\n" + path + "\r\nUnsupported image format: \"" + path + "\"");
    EXPECT_EQ(a.TextureImage, nullptr);
    // the other users and the later entry still have their pictures
    ASSERT_EQ(scene.Textures.size(), 2u);
    EXPECT_EQ(b.TextureImage, shared);
    EXPECT_EQ(scene.Textures[0].Image.get(), shared);
    EXPECT_EQ(shared->Width(), 2);
    EXPECT_EQ(c.TextureIndex, 1);
    EXPECT_EQ(c.TextureImage, scene.Textures[1].Image.get());

    // a good reload replaces the picture in place for every user
    Picture("wall.png", 3, 1, Rgba(0, 0, 1));
    scene.Textures[0].GLName = 42;
    ASSERT_TRUE(LoadTexture(scene, NeverStops, a, path, error, true));
    EXPECT_EQ(a.TextureImage, shared);
    EXPECT_EQ(b.TextureImage->Width(), 3);
    EXPECT_FLOAT_EQ(b.TextureImage->GetTexel(0, 0).z, 1.0f);
    EXPECT_EQ(scene.Textures[0].GLName, 42); // a reload keeps its OpenGL name
}

TEST_F(TexturesTest, Base64)
{
    struct Case
    {
        std::string plain, encoded;
    } cases[] = {
        {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
        {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(reinterpret_cast<const std::uint8_t*>(c.plain.data()), c.plain.size()),
                  c.encoded);
        const auto back = Base64Decode(c.encoded);
        EXPECT_EQ(std::string(back.begin(), back.end()), c.plain);
    }
    EXPECT_EQ(Base64Decode("Zm9v\r\nYmFy").size(), 6u); // line breaks are skipped
    for (const char* bad : {"Zm9v!", "Z", "Zg=x", "Zg===", "Zm9=v"})
        EXPECT_THROW(Base64Decode(bad), std::runtime_error) << bad;

    std::stringstream s;
    Base64ToStream("Zm9vYmFy", s);
    EXPECT_EQ(s.str(), "foobar");
}

TEST_F(TexturesTest, Base64PictureRoundTrip)
{
    TXKTSingleImage src(4, 2);
    for (int x = 0; x < 4; ++x)
        src.SetPixelFP(x, 1, Rgba(x / 4.0f, 1, 0, 0.5f));
    const std::string text = ImageToBase64Png(src);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(text.size() % 4, 0u);

    TMaterial m("m");
    const std::string file = Dir + "/data.png";
    ASSERT_TRUE(LoadTextureData(scene, NeverStops, m, file, text));
    EXPECT_EQ(m.TextureFileName, file);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(m.TextureImage->GetPixel32(x, 1), src.GetPixel32(x, 1));

    TMaterial n("n");
    EXPECT_FALSE(LoadTextureData(scene, NeverStops, n, Dir + "/bad.png", "!!!"));
    EXPECT_FALSE(LoadTextureData(scene, NeverStops, n, Dir + "/notapicture.png", "Zm9vYmFy"));
    EXPECT_FALSE(n.HasTexture);

    ASSERT_TRUE(LoadIconData(m, text));
    ASSERT_NE(m.IconImage, nullptr);
    EXPECT_EQ(m.IconImage->Width(), 4);
    EXPECT_FALSE(LoadIconData(m, "Zm9vYmFy"));
    EXPECT_EQ(m.IconImage, nullptr);
}

TEST_F(TexturesTest, NormalMaps)
{
    TMaterial m("m");
    std::string error = "stale";
    // missing: cleared, no message
    m.NormalMapIndex = 5;
    m.IsNormalMap = true;
    EXPECT_FALSE(LoadNormalMap(scene, NeverStops, m, Dir + "/nothing.png", error, false));
    EXPECT_TRUE(error.empty());
    EXPECT_EQ(m.NormalMapIndex, -1);
    EXPECT_FALSE(m.IsNormalMap);
    EXPECT_EQ(m.NormalMapImage, nullptr);

    std::ofstream(Dir + "/n.xyz") << "x";
    EXPECT_FALSE(LoadNormalMap(scene, NeverStops, m, Dir + "/n.xyz", error, false));
    EXPECT_EQ(error, "Unable to load normal map file...\r\n" + Dir + "/n.xyz\r\nUnsupported image format");

    const std::string nm = Picture("bump.png", 2, 2, Rgba(0.5f, 0.5f, 1));
    ASSERT_TRUE(LoadNormalMap(scene, NeverStops, m, nm, error, false));
    EXPECT_TRUE(m.IsNormalMap);
    EXPECT_EQ(m.NormalFileName, nm);
    EXPECT_EQ(m.NormalMapImage, scene.Textures[std::size_t(m.NormalMapIndex)].Image.get());
    EXPECT_FALSE(m.HasTexture);
}

TEST_F(TexturesTest, NormalMapMakesATintedPlainTexture)
{
    // The stored plain picture (line 20 of the program's texts).
    TXKTSingleImage plain(2, 2);
    plain.Fill(Rgba(0.9f, 0.9f, 0.9f));
    THeadlessResourceStore store;
    test_support::SetPlainPicture(store, plain);
    InstallResourceStore(&store);

    const std::string nm = Picture("bump.png", 2, 2, Rgba(0.5f, 0.5f, 1));
    TMaterial m("m");
    m.TrueColor = Vec3(0.4f, 0.6f, 0.9f);
    std::string error;
    ASSERT_TRUE(LoadNormalMap(scene, NeverStops, m, nm, error, true)) << error;
    ASSERT_TRUE(m.HasTexture);
    EXPECT_TRUE(m.Color == Vec3(0.4f, 0.6f, 0.9f));
    EXPECT_TRUE(m.TrueColor == Vec3(1, 1, 1));
    EXPECT_FALSE(m.NeedsRetint);
    ASSERT_EQ(FilesToDelete.size(), 1u);
    EXPECT_EQ(FilesToDelete[0], m.TextureFileName);
    // shifted by the former TrueColor minus white
    const TVec4 t = m.TextureImage->GetTexel(1, 1);
    EXPECT_NEAR(t.x, 0.9f - 0.6f, 1.5f / 255);
    EXPECT_NEAR(t.y, 0.9f - 0.4f, 1.5f / 255);
    EXPECT_NEAR(t.z, 0.9f - 0.1f, 1.5f / 255);
    fs::remove(FilesToDelete[0]);
}

TEST_F(TexturesTest, WrappedFetchAndEnvironmentShape)
{
    TXKTSingleImage im(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            im.SetPixelFP(x, y, Rgba(x / 4.0f, y / 2.0f, 0));
    struct Case
    {
        int x, y, ex, ey;
    } cases[] = {{-1, -1, 3, 1}, {9, 5, 1, 1}, {0, 0, 0, 0}, {-2000000000, 3, 0, 1}};
    for (const auto& c : cases) {
        const TVec3 v = FetchTexelWrapped(c.x, c.y, im);
        EXPECT_FLOAT_EQ(v.x, im.GetPixelFP(c.ex, c.ey).R) << c.x;
        EXPECT_FLOAT_EQ(v.y, im.GetPixelFP(c.ex, c.ey).G) << c.x;
    }
    const TVec3 black = FetchTexelWrapped(-3, -3, TXKTSingleImage());
    EXPECT_TRUE(black == Vec3(0, 0, 0));
    TMaterial none("none");
    const TVec4 t = MaterialTexel(none, 1, 1);
    EXPECT_EQ(t.x, 0.0f);

    struct Shape
    {
        int w, h, type;
    } shapes[] = {{1024, 1024, 1}, {2048, 1024, 0}, {4096, 1024, 3}, {2150, 1024, 0}, {2151, 1024, 3}};
    for (const auto& s : shapes) {
        scene.Environment.Map = TXKTSingleImage(s.w, s.h);
        DetectEnvironmentMapType(scene.Environment);
        EXPECT_EQ(scene.Environment.Type, s.type) << s.w << "x" << s.h;
    }
    scene.Environment.Map.Clear();
}

namespace {
struct RecordingPreview : ITexturePreview
{
    std::vector<std::pair<const TMaterial*, int32_t>> uploads;
    void UploadMaterialTexture(const TMaterial& m, TTextureRec& entry) override
    {
        uploads.emplace_back(&m, entry.GLName);
    }
};
} // namespace

TEST_F(TexturesTest, PreviewSeamAndClearing)
{
    RecordingPreview preview;
    InstallTexturePreview(&preview);
    TMaterial plain("plain");
    TDocumentState state;
    UploadMaterialTexture(scene, plain, state); // nothing uploaded: ask for a rebuild
    EXPECT_EQ(state.GLUpdateMask.load() & glTextures, glTextures);
    EXPECT_TRUE(preview.uploads.empty());

    const std::string a = Picture("a.png", 1, 1, Rgba(1, 0, 0));
    const std::string b = Picture("b.png", 1, 1, Rgba(0, 1, 0));
    TMaterial ma("a"), mb("b");
    std::string error;
    ASSERT_TRUE(LoadTexture(scene, NeverStops, ma, a, error, false));
    ASSERT_TRUE(LoadTexture(scene, NeverStops, mb, b, error, false));
    // what the preview does after uploading the table
    for (std::size_t i = 0; i < scene.Textures.size(); ++i) {
        scene.Textures[i].GLName = int32_t(10 + i);
        scene.Textures[i].TableIndex = int32_t(i + 1);
    }
    scene.TexturesUploaded = true;
    state.GLUpdateMask = 0;
    UploadMaterialTexture(scene, mb, state);
    ASSERT_EQ(preview.uploads.size(), 1u);
    EXPECT_EQ(preview.uploads[0].first, &mb);
    EXPECT_EQ(preview.uploads[0].second, 11);
    EXPECT_EQ(state.GLUpdateMask.load(), 0);

    // Clearing from the worker makes no GL call: the names wait for the preview.
    ClearTextures(scene);
    EXPECT_TRUE(scene.Textures.empty());
    EXPECT_FALSE(scene.TexturesUploaded);
    EXPECT_EQ(TakeTexturesToDelete(), (std::vector<int32_t>{10, 11}));
    EXPECT_TRUE(TakeTexturesToDelete().empty());
    ClearTextures(scene); // not uploaded: nothing to delete
    EXPECT_TRUE(TakeTexturesToDelete().empty());
}

TEST_F(TexturesTest, NewTextureFileName)
{
    scene.ModelFile = Dir + "/m/house.cmz";
    fs::create_directories(Dir + "/m");
    const std::string name = NewTextureFileName(scene);
    // a name only: the folder is made by the save that writes a picture
    EXPECT_FALSE(fs::exists(Dir + "/m/_textures"));
    EXPECT_EQ(fs::path(name).parent_path(), fs::path(Dir + "/m/_textures"));
    EXPECT_TRUE(std::regex_match(fs::path(name).filename().string(), std::regex("[0-9A-F]{8}\\.png")));
    EXPECT_FALSE(fs::exists(name));
    // a taken name is never handed out
    fs::create_directories(Dir + "/m/_textures");
    std::ofstream(name) << "x";
    EXPECT_NE(NewTextureFileName(scene), name);
}

// A texture's picture from its data (a material definition's data line) is
// written only as a new file, its folder made then through the file seam: a
// file that took the name meanwhile is never emptied, and a picture that
// cannot be written leaves no folder. Once the folder was made at every
// naming, and the file truncated after a check that it was not there.
TEST_F(TexturesTest, PictureDataIsWrittenOnlyAsANewFile)
{
    scene.ModelFile = Dir + "/m/house.cmz";
    fs::create_directories(Dir + "/m");
    TXKTSingleImage picture(2, 2);
    const std::string data = ImageToBase64Png(picture);
    TMaterial m("m");
    std::string why;
    const std::string taken = NewTextureFileName(scene);
    test_support::WriteAll(taken, "someone's picture");
    EXPECT_FALSE(LoadTextureData(scene, NeverStops, m, taken, data, &why));
    EXPECT_NE(why.find(std::strerror(EEXIST)), std::string::npos) << why;
    EXPECT_EQ(test_support::ReadAll(taken), "someone's picture");
    fs::remove_all(Dir + "/m/_textures");
    // a folder that cannot be made: nothing is left
    test_support::WriteAll(Dir + "/n/_textures", "a file in the folder's place");
    EXPECT_FALSE(LoadTextureData(scene, NeverStops, m, Dir + "/n/_textures/x/a.png", data, &why));
    EXPECT_NE(why.find("Cannot create folder"), std::string::npos) << why;
    EXPECT_EQ(test_support::ReadAll(Dir + "/n/_textures"), "a file in the folder's place");
    // a new name: the folder made, the picture loaded
    const std::string fresh = NewTextureFileName(scene);
    EXPECT_TRUE(LoadTextureData(scene, NeverStops, m, fresh, data, &why)) << why;
    EXPECT_TRUE(m.HasTexture);
    EXPECT_TRUE(fs::is_regular_file(fresh));
}

TEST_F(TexturesTest, NewTextureFileNameWithoutModel)
{
    scene.ModelFile = "";
    const std::string name = NewTextureFileName(scene);
    // not the current folder: in the private temporary folder
    EXPECT_TRUE(fs::path(name).is_absolute()) << name;
    EXPECT_TRUE(fs::is_directory(fs::path(name).parent_path().parent_path())) << name;
    EXPECT_EQ(fs::path(name).parent_path().filename(), "_textures");
}
