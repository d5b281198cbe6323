// Outside input that asks for unbounded work: picture paths that name a pipe
// or a device, picture headers that claim more pixels than their data holds,
// a model line without an end, a settings-store key of unbounded depth, and
// a render size beyond what the buffers can hold. Each is refused with the
// program's message, in bounded time and memory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "app/EngineLink.h"
#include "app/HeadlessWindow.h"
#include "app/Main.h"
#include "app/RenderSize.h"
#include "app/Worker.h"
#include "render/Camera.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/ObjLoader.h"
#include "scene/ObjMtl.h"
#include "scene/Ports.h"
#include "scene/Registry.h"
#include "scene/RunState.h"
#include "scene/Textures.h"
#include "scene/Triangle.h"
#include "scene/VecImage.h"

namespace fs = std::filesystem;
using namespace cx;

namespace {

void WriteAll(const fs::path& p, const std::string& text)
{
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs `work` and fails the whole program when it does not end: a read that
// blocks on a pipe would otherwise hang the test run.
void Bounded(const char* what, const std::function<void()>& work, int seconds = 30)
{
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        ADD_FAILURE() << what << " does not end";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    done.get();
}

std::string LoadError(const std::vector<uint8_t>& bytes)
{
    std::string error;
    Bounded("a decoder", [&] {
        try {
            TXKTSingleImage out;
            out.LoadFromStream(std::span<const uint8_t>(bytes.data(), bytes.size()));
            error = "";
        } catch (const std::exception& e) {
            error = e.what();
            if (error.empty())
                error = "(empty)";
        }
    });
    return error;
}

std::vector<uint8_t> Bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

void Le16(std::string& s, unsigned v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

class HostileLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "cx-limits-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
        fs::create_directories(dir_ / "config");
        ::setenv("CANDELORIX_CONFIG_DIR", (dir_ / "config").c_str(), 1);
        ResetPorts();
        ResetRunState();
        ResetModelReader();
        ResetTextures();
        InstallObjMtlReader();
    }
    void TearDown() override
    {
        StopRequested = false;
        ResetPorts();
        ResetTextures();
        ResetSceneStore();
        ResetMaterials();
        ::unsetenv("CANDELORIX_CONFIG_DIR");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A small model of one face, with extra lines after its header.
    fs::path Model(const std::string& name, const std::string& extra)
    {
        const std::string text = "[Candelorix v4.00+]\n" + extra +
                                 "[Material Begin]\n  Name m\n  Kd 0.5 0.5 0.5\n[end]\n"
                                 "f 0/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/1/0 0/0/1 0/0/1 0/0/1 0/1/0 0/0/1 0/0/1 1/0\n"
                                 "!EOF\n";
        const fs::path p = dir_ / name;
        WriteAll(p, text);
        return p;
    }
    // The load as the worker runs it; the error text, "" when it loaded.
    std::string Load(const fs::path& model)
    {
        std::string error;
        Bounded("a model load", [&] {
            try {
                LoadModel(model.string());
            } catch (const std::exception& e) {
                error = e.what();
            }
        }, 60);
        return error;
    }
    fs::path dir_;
};

// ---------------------------------------------------------------- picture paths

TEST_F(HostileLimits, PictureReadsTakeOnlyRegularFilesOfABoundedSize)
{
    const fs::path fifo = dir_ / "pipe.png";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir_ / "folder.png");
    // larger than any picture file read, without taking the disk: a hole
    const fs::path huge = dir_ / "huge.png";
    {
        std::ofstream(huge, std::ios::binary).put('x');
        fs::resize_file(huge, TXKTSingleImage::MaxFileBytes + 1);
    }
    for (const fs::path& p : {fifo, fs::path("/dev/zero"), dir_ / "folder.png", huge}) {
        SCOPED_TRACE(p.string());
        std::string error;
        Bounded("a picture read", [&] {
            try {
                TXKTSingleImage img;
                img.LoadFromFile(p.string());
            } catch (const ImageError& e) {
                error = e.what();
            }
        });
        EXPECT_NE(error, "");
    }

    // the same through a material's texture: the texture table's own message
    TMaterial m("m");
    std::string error;
    Bounded("a texture load", [&] { LoadTexture(m, fifo.string(), error, false); });
    EXPECT_EQ(error, "Unable to load image file...\r\n" + fifo.string());
    EXPECT_FALSE(m.HasTexture);

    // the stop button ends a picture read
    const fs::path good = dir_ / "good.png";
    TXKTSingleImage(8, 8).SaveToFile(good.string());
    StopRequested = true;
    EXPECT_THROW(TXKTSingleImage::CreateFromFile(good.string()), ImageError);
    StopRequested = false;
    EXPECT_NO_THROW(TXKTSingleImage::CreateFromFile(good.string()));
}

// A model's static background picture naming a pipe or a device once made
// the load wait for ever or read without end; it fails like a missing one.
TEST_F(HostileLimits, WatermarkPathOfAPipeOrADeviceFailsWithItsMessage)
{
    const fs::path fifo = dir_ / "background.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // beside the model, and a device by its full path
    for (const std::string& path : {std::string("background.jpg"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        HeadlessWorkerReports().Clear();
        const std::string error = Load(Model("bg.cmz", "# watermark = " + path + "\n"));
        EXPECT_EQ(error, "");
        EXPECT_EQ(Triangles.Count(), 1);
        EXPECT_FALSE(ShowWatermark);
        const auto messages = HeadlessWorkerReports().Snapshot().messages;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], "Unable to load...\r\n" + path);
    }
    // a model file that is a pipe is refused at once as well
    const fs::path modelFifo = dir_ / "model.cmz";
    ASSERT_EQ(::mkfifo(modelFifo.c_str(), 0600), 0);
    HeadlessWorkerReports().Clear();
    Load(modelFifo);
    EXPECT_TRUE(StopRequested.load());
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().messages.size(), 1u);
}

// ---------------------------------------------------------------- picture headers

TEST(HostilePictureHeaders, SizesTheDataCannotFillAreRefusedBeforeDecoding)
{
    const std::string tooShort = "too short for the picture it describes";
    struct Case {
        const char* what;
        std::string bytes;
        std::string message;  // part of the expected error
    };
    std::vector<Case> cases;
    {
        // sizes whose data a few hundred bytes could hold compressed, so
        // that each reader's own count of its data refuses them
        std::string tga(18, '\0');
        tga[2] = 2;    // true colour, flat
        tga[12] = 64;  // 64 x 64
        tga[14] = 64;
        tga[16] = 24;
        cases.push_back({"tga flat, pixels missing", tga + std::string(3000, 'x'), tooShort});
        tga[2] = 10;  // run-length: packets of 128 pixels for 10 of the 32 rows
        std::string packets;
        for (int i = 0; i < 10; ++i)
            packets += std::string("\xff\x10\x20\x30", 4);
        cases.push_back({"tga run-length, packets missing", tga + packets, tooShort});
        tga[12] = 0, tga[13] = 0x10;  // 4096 x 4096 in 58 bytes
        tga[14] = 0, tga[15] = 0x10;
        cases.push_back({"tga of 16 million pixels in 58 bytes", tga + packets, tooShort});
    }
    cases.push_back({"ppm pixels missing", "P6\n64 64\n255\n" + std::string(100, 'x'), tooShort});
    cases.push_back({"ppm of 16 million pixels in 118 bytes", "P6\n4096 4096\n255\n" + std::string(100, 'x'), tooShort});
    cases.push_back({"pgm 16-bit samples half there", "P5\n64 64\n65535\n" + std::string(64 * 64, 'x'), tooShort});
    {
        // a canvas of 256 million pixels, a tiny frame, no more data
        std::string gif = "GIF89a";
        Le16(gif, 16000);
        Le16(gif, 16000);
        gif += std::string("\x00\x00\x00", 3);
        gif += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b", 16);
        cases.push_back({"gif canvas without data", gif, tooShort});
    }
    TXKTSingleImage img(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x)
            img.SetPixel32(x, y, 0xFF000000u | uint32_t(x) << 16 | uint32_t(y) << 8 | uint32_t(x ^ y));
    const std::vector<uint8_t> jpeg = img.SaveToMemory("jpg");
    {
        const std::string whole(jpeg.begin(), jpeg.end());
        cases.push_back({"jpeg cut short", whole.substr(0, whole.size() * 6 / 10), "Premature end of JPEG file"});
        // the same header claiming 16000 x 16000: its few kilobytes cannot hold that
        std::string big = whole;
        for (size_t i = 2; i + 9 < big.size(); ++i)
            if (uint8_t(big[i]) == 0xFF && uint8_t(big[i + 1]) == 0xC0) {
                big[i + 5] = char(16000 >> 8), big[i + 6] = char(16000 & 0xFF);
                big[i + 7] = char(16000 >> 8), big[i + 8] = char(16000 & 0xFF);
                break;
            }
        cases.push_back({"jpeg claiming a large picture", big, tooShort});
        // an end marker right after the scan header: no pixel data at all
        std::string hollow = whole.substr(0, whole.find(std::string("\xff\xda", 2)));
        hollow += std::string("\xff\xda\x00\x0c\x03\x01\x00\x02\x11\x03\x11\x00\x3f\x00\xff\xd9", 16);
        cases.push_back({"jpeg without scan data", hollow, "JPEG"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string error = LoadError(Bytes(c.bytes));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }

    // whole files of the same kinds still decode
    const std::string gif1x1("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff\x21\xf9\x04\x01\x00\x00\x00"
                             "\x00\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3b",
                             43);
    for (const std::vector<uint8_t>& whole : {Bytes(gif1x1), jpeg, img.SaveToMemory("tga"), img.SaveToMemory("ppm")})
        EXPECT_EQ(LoadError(whole), "");
}

// A file goes only to the decoder its first bytes name: a damaged JPEG is the
// JPEG decoder's failure (no second JPEG decoder takes it), and a BMP header
// that reader refuses is not handed to another reader.
TEST(HostilePictureHeaders, AFileGoesOnlyToTheDecoderOfItsKind)
{
    TXKTSingleImage img(32, 32);
    const std::vector<uint8_t> jpeg = img.SaveToMemory("jpg");
    std::vector<uint8_t> lossless = jpeg;
    for (size_t i = 2; i + 1 < lossless.size(); ++i)
        if (lossless[i] == 0xFF && lossless[i + 1] == 0xC0) {
            lossless[i + 1] = 0xC3;  // a coding process no decoder here reads
            break;
        }
    EXPECT_EQ(LoadError(lossless).rfind("JPEG decode failed", 0), 0u) << LoadError(lossless);
    // stray bytes between two markers: the JPEG decoder passes over them, and
    // it alone decides (the file is not offered to another reader)
    std::vector<uint8_t> stray = jpeg;
    stray.insert(stray.begin() + 2, {0x00, 0x13});
    EXPECT_EQ(LoadError(stray), "");
    std::string bmp = "BM";
    bmp += std::string(12, '\0');
    bmp += std::string("\x07\x00\x00\x00", 4);  // no header size that reader knows
    bmp += std::string(64, '\x01');
    EXPECT_EQ(LoadError(Bytes(bmp)), "Unsupported image format");
}

// ---------------------------------------------------------------- lines and keys

TEST_F(HostileLimits, ALineWithoutEndEndsTheLoadWithAMessage)
{
    const std::string longLine = "# " + std::string((size_t(17) << 20), 'x') + "\n";
    const std::string error = Load(Model("long.cmz", longLine));
    EXPECT_NE(error.find("line longer than 16 MB"), std::string::npos) << error.substr(0, 200);
    const fs::path obj = dir_ / "long.obj";
    WriteAll(obj, "v 0 0 0\nv 1 0 0\nv 0 1 0\n# " + std::string((size_t(17) << 20), 'y') + "\nf 1 2 3\n");
    const std::string objError = Load(obj);
    EXPECT_NE(objError.find("line longer than 16 MB"), std::string::npos) << objError.substr(0, 200);
}

// One key line of great depth once grew the store by its square on the next
// write (every parent key stored with its whole path); such a key is skipped.
TEST_F(HostileLimits, SettingsStoreKeysAreCappedInDepthAndLength)
{
    RegWriteString("Keep\\A", "first");
    const fs::path file = RegistryFilePath();
    std::string deep = "[Software\\Tarnwell Labs\\Candelorix4";
    for (int i = 0; i < 20000; ++i)
        deep += "\\k";
    deep += "]\n\"v\"=\"deep\"\n";
    std::string text = ReadAll(file) + deep;
    text += "[" + std::string(5000, 'w') + "]\n\"v\"=\"long\"\n";
    WriteAll(file, text);
    const auto before = fs::file_size(file);
    RegWriteString("Keep\\B", "second");
    EXPECT_LT(fs::file_size(file), before) << "the deep and long keys were written back";
    EXPECT_EQ(RegReadString("Keep\\A", ""), "first");
    EXPECT_EQ(RegReadString("Keep\\B", ""), "second");
    // the same through the store's calls: refused, and nothing stored
    std::string name;
    for (int i = 0; i < 40; ++i)
        name += "k\\";
    EXPECT_THROW(RegWriteString(name + "v", "x"), ERegistryError);
    EXPECT_EQ(RegReadString(name + "v", "default"), "default");
    EXPECT_THROW(RegWriteString(std::string(2000, 'k') + "\\v", "x"), ERegistryError);
    EXPECT_EQ(ReadAll(file).find("kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk"), std::string::npos);
}

// ---------------------------------------------------------------- render size

// A model file asking for its 16384 x 16384 view at 200 % once sized the
// buffers for a billion pixels (about 44 GB); the size is held to the budget
// with a warning before anything is allocated.
TEST_F(HostileLimits, RenderSizeFromAModelFileIsHeldToTheBudget)
{
    InstallHeadlessApp();  // the window's own size steps, run on this thread
    const fs::path model = Model("huge.cmz", "# view width = 16384\n# view height = 16384\n# Export Resolution = 200\n");
    EXPECT_NO_THROW(LoadModel(model.string()));
    EXPECT_LE(int64_t(ViewWidth) * ViewHeight, MaxRenderPixels);
    EXPECT_EQ(ViewWidth, ViewHeight);
    EXPECT_GE(int64_t(ViewWidth) * ViewHeight, MaxRenderPixels * 99 / 100);
    const auto dialogs = dynamic_cast<THeadlessMainWindow&>(MainWindow()).Snapshot().dialogs;
    ASSERT_FALSE(dialogs.empty());
    EXPECT_EQ(dialogs.back().rfind("A render of 32768 x 32768 pixels is larger than", 0), 0u) << dialogs.back();
    // and any other way to the size: the view geometry holds it as well
    UpdateViewGeometry(100000, 30);
    EXPECT_EQ(ViewWidth, MaxRenderSide);
    EXPECT_LE(int64_t(ViewWidth) * ViewHeight, MaxRenderPixels);
    ResetPorts();
}

}  // namespace
