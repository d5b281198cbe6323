/*
 * Tests the scene helper functions: decimal comparison, clamping and angle wrapping, an int stack,
 * byte sizes formatted under both separator conventions, memory-load monitoring through injectable
 * providers, private temporary files, guarded tree deletion and lookup of the data folder. The
 * HelpersTest fixture gives each test its own folder under the system temp directory and points
 * HOME, TMPDIR and CANDELORIX_CONFIG_DIR into it. It then clears the XDG variables and restores
 * the environment on teardown. CleanupTempFiles runs at both ends, so the temporary folder of one
 * test never reaches the next. The plain TEST cases need no fixture.
 */
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Helpers.h"
#include "scene/KeyValue.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/ScopedEnvironment.h"
#include "tests/common/TestDocument.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace cx;
namespace fs = std::filesystem;

namespace {

// A private folder for the test, with HOME and TMPDIR pointing into it.
class HelpersTest : public test_support::TSceneDocumentTest
{
  protected:
    void SetUp() override
    {
        // The process id and the test name both go into the folder name, so concurrent runs and
        // separate tests never share a folder.
        root_ = fs::temp_directory_path() / ("cx_helpers_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left behind by an interrupted run is wiped first, so every test starts from
        // empty directories.
        fs::remove_all(root_);
        fs::create_directories(root_ / "home");
        fs::create_directories(root_ / "tmp");
        env_.Set("HOME", (root_ / "home").c_str());
        env_.Set("TMPDIR", (root_ / "tmp").c_str());
        // Unset so that values from the caller's environment cannot steer the lookups away from
        // the private HOME.
        env_.Remove("XDG_CONFIG_HOME");
        env_.Remove("XDG_DATA_HOME");
        env_.Set("CANDELORIX_CONFIG_DIR", (root_ / "config").c_str());
        // This runs after TMPDIR is redirected, so the next GetTempDir call creates its folder
        // inside this test's tmp.
        CleanupTempFiles();
    }
    void TearDown() override
    {
        CleanupTempFiles();
        // The environment is restored before the folder goes, so no variable is left pointing at a
        // deleted path.
        env_.PutBack();
        fs::remove_all(root_);
    }
    fs::path root_;
    test_support::TScopedEnvironment env_;
    test_support::TProcessStateScope processState_{doc};
};

} // namespace

TEST(Helpers, DiffersAtDecimals)
{
    struct Case
    {
        float a, b;
        int32_t n;
        bool differs;
    };
    // The rows pin the boundaries. At 4 decimals a gap of 0.00004 counts as equal and 0.00006
    // differs; at 0 decimals 1.4 counts as equal and 1.5 differs. A NaN never differs.
    const Case cases[] = {
        {1.0f, 1.00004f, 4, false},
        {1.0f, 1.00006f, 4, true},
        {1.0f, 2.4f, 0, false},
        {1.0f, 2.5f, 0, true},
        {0.0f, 1.5f, 0, true},
        {5.0f, 5.0f, 6, false},
        {0.0f, std::numeric_limits<float>::quiet_NaN(), 2, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DiffersAtDecimals(c.a, c.b, c.n), c.differs) << c.a << " " << c.b << " " << c.n;
}

TEST(Helpers, ClampsAndAngles)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct FloatCase
    {
        float in, out;
    };
    // NaN and minus infinity clamp to the lower bound, and plus infinity clamps to the upper
    // bound.
    for (auto c : {FloatCase{5, 1}, FloatCase{-5, 0}, FloatCase{nan, 0}, FloatCase{0.5f, 0.5f},
                   FloatCase{inf, 1}, FloatCase{-inf, 0}}) {
        float v = c.in;
        ClampFloat(v, 0, 1);
        EXPECT_EQ(v, c.out) << c.in;
    }
    for (auto [in, out] : {std::pair{-3, 0}, std::pair{12, 10}, std::pair{7, 7}}) {
        int32_t v = in;
        ClampInt(v, 0, 10);
        EXPECT_EQ(v, out);
    }
    // Both ends of the range are kept, so 180 stays 180 and -180 stays -180. Also, 540 goes to 180
    // and 725 goes to 725 - 720 = 5.
    for (auto [in, out] : {std::pair{540.0f, 180.0f}, std::pair{-540.0f, -180.0f}, std::pair{190.0f, -170.0f},
                           std::pair{180.0f, 180.0f}, std::pair{-180.0f, -180.0f}, std::pair{725.0f, 5.0f},
                           std::pair{-190.0f, 170.0f}})
        EXPECT_FLOAT_EQ(WrapAngle180(in), out) << in;
    // Even a value far beyond one turn must still land inside [-180, 180].
    float huge = WrapAngle180(1e30f);
    EXPECT_TRUE(huge >= -180.0f && huge <= 180.0f);
    // Infinity is returned unchanged and NaN propagates, rather than either being forced into
    // range.
    EXPECT_EQ(WrapAngle180(inf), inf);
    EXPECT_TRUE(std::isnan(WrapAngle180(nan)));
}

TEST(Helpers, IntListIsAStack)
{
    TIntList list;
    // An empty list answers -1 to both Pop and Peek instead of failing.
    EXPECT_EQ(list.Pop(), -1);
    EXPECT_EQ(list.Peek(), -1);
    EXPECT_EQ(list.Count(), 0);
    list.Push(3);
    list.Push(7);
    EXPECT_EQ(list.Pop(), 7);
    EXPECT_EQ(list.Peek(), 3);
    list.Clear();
    EXPECT_EQ(list.Peek(), -1);
}

TEST(Helpers, FormatByteSize)
{
    struct Case
    {
        int64_t size;
        const char* dotComma;
    };
    // Each unit is kept until the value reaches 1000 of it, and the value is shown to one decimal.
    // So 1023999 bytes is 999.999 KB, which prints as 1,000.0 KB, while 1024000 is exactly 1000 KB
    // and prints as 1.0 MB.
    const Case cases[] = {
        {999, "999 bytes"},
        {1000, "1.0 KB"},
        {1048575999, "1,000.0 MB"},
        {1023999, "1,000.0 KB"},
        {1024000, "1.0 MB"},
        {1073741824000LL, "1.0 TB"},
        {1073741823999LL, "1,000.0 GB"},
        {0, "0 bytes"},
    };
    for (const auto& c : cases) {
        {
            // The inner block ends this scope before the second convention is set, so the two
            // never stack.
            TScopedSeparators sep(".", ",");
            EXPECT_EQ(FormatByteSize(c.size), c.dotComma);
        }
        TScopedSeparators sep(",", ".");
        std::string expected = c.dotComma;
        // Swapping '.' and ',' turns each expected string into the text for the other convention.
        for (char& ch : expected)
            ch = ch == '.' ? ',' : ch == ',' ? '.' : ch;
        EXPECT_EQ(FormatByteSize(c.size), expected);
    }
}

TEST_F(HelpersTest, MemoryMonitorLimitsAndThrottle)
{
    TPassControl& control = processState_.Control();
    int32_t load = 90;
    int calls = 0;
    // The provider counts its reads, so the throttle below can be checked.
    SetMemoryLoadProvider([&] {
        ++calls;
        return load;
    });
    // An interval of 0 makes every MemoryIsLow call read the provider again.
    SetMemoryCheckInterval(0);

    // A load of 90 is not low, while 91 (below) is.
    EXPECT_FALSE(MemoryIsLow(processState_.Control()));
    EXPECT_FALSE(control.StopRequested);
    EXPECT_EQ(LastMemoryLoad(), 90);

    load = 91;
    // While draw threads run, low memory is reported but neither StopRequested nor AbortRequested
    // is set; with none running, both are set.
    RunState.DrawThreadsRunning = 2;
    EXPECT_TRUE(MemoryIsLow(processState_.Control()));
    EXPECT_FALSE(control.StopRequested); // draw threads run: flags stay
    EXPECT_FALSE(control.AbortRequested);
    RunState.DrawThreadsRunning = 0;
    EXPECT_TRUE(MemoryIsLow(processState_.Control()));
    EXPECT_TRUE(control.StopRequested);
    EXPECT_TRUE(control.AbortRequested);
    EXPECT_EQ(LastMemoryLoad(), 91);

    // throttled: one read per interval however often it is called
    SetMemoryCheckInterval(60000);
    calls = 0;
    // 100000 calls inside one interval must reach the provider only once.
    for (int i = 0; i < 100000; ++i)
        MemoryIsLow(processState_.Control());
    EXPECT_EQ(calls, 1);
}

TEST_F(HelpersTest, SystemMemoryLoadIsAPercentage)
{
    int32_t load = SystemMemoryLoad();
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
    EXPECT_GE(GetProcessorCount(), 1);
    // some memory is free, and no more than the machine has
    const int64_t free = AvailableMemoryBytes();
    EXPECT_GT(free, 0);
    // Free memory cannot exceed physical pages times the page size.
    EXPECT_LE(free, int64_t(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE));
    SetAvailableMemoryProvider([] { return int64_t(12345); });
    EXPECT_EQ(AvailableMemoryBytes(), 12345);
    // Cleared again, so the fixed 12345 does not carry into later tests.
    SetAvailableMemoryProvider(nullptr);
}

TEST_F(HelpersTest, TemporaryFilesArePrivateAndCleanedUp)
{
    std::string dir = GetTempDir();
    ASSERT_EQ(dir.back(), '/');
    // The path ends with '/', so two parent_path steps are needed. The private folder is therefore
    // a direct child of TMPDIR.
    EXPECT_EQ(fs::path(dir).parent_path().parent_path(), root_ / "tmp");
    struct stat st;
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Each name is new, starts with "$sh" and is created on disk when it is made.
    std::string a = MakeTempFileName(), b = MakeTempFileName();
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).filename().string().rfind("$sh", 0), 0u);
    EXPECT_TRUE(fs::exists(a));

    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        // Each name is 8 uppercase hex digits plus ".png", and 50 draws must all differ.
        std::string png = NewTempPngName();
        std::string file = fs::path(png).filename().string();
        ASSERT_EQ(file.size(), 12u);
        EXPECT_EQ(file.substr(8), ".png");
        EXPECT_EQ(file.find_first_not_of("0123456789ABCDEF"), 8u);
        EXPECT_TRUE(fs::exists(png)); // taken, so nobody else can
        EXPECT_TRUE(names.insert(png).second);
    }

    // cleanup removes our folder only
    std::ofstream(root_ / "tmp" / "someone-elses.txt") << "x";
    CleanupTempFiles();
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(root_ / "tmp" / "someone-elses.txt"));
    EXPECT_NE(GetTempDir(), dir); // a fresh folder on the next use
}

// A tree deleted silently, as the shell does, may be any path it is given:
// the file-system root, the home folder, a link out of the tree. Here only
// what lies below the path goes, no link is followed out of it, and the root
// and the home folder are refused.
TEST_F(HelpersTest, ShellDeleteFileRefusesRootAndHome)
{
    fs::create_directories(root_ / "work" / "a" / "b");
    std::ofstream(root_ / "work" / "a" / "b" / "f.txt") << "x";
    fs::create_directories(root_ / "keep");
    std::ofstream(root_ / "keep" / "k.txt") << "x";
    // The link inside the tree points at a folder outside it.
    fs::create_directory_symlink(root_ / "keep", root_ / "work" / "link");

    ShellDeleteFile((root_ / "work").string());
    EXPECT_FALSE(fs::exists(root_ / "work"));
    EXPECT_TRUE(fs::exists(root_ / "keep" / "k.txt")); // the link was not followed

    std::ofstream(root_ / "home" / "h.txt") << "x";
    // Every spelling of the home folder is refused: a trailing slash, a trailing ".", and the
    // empty path too.
    ShellDeleteFile((root_ / "home").string());
    ShellDeleteFile((root_ / "home").string() + "/");
    ShellDeleteFile((root_ / "home" / ".").string());
    ShellDeleteFile("");
    ShellDeleteFile(root_.string()); // holds the home folder
    EXPECT_TRUE(fs::exists(root_ / "home" / "h.txt"));
    ShellDeleteFile((root_ / "missing").string()); // silently nothing
}

TEST_F(HelpersTest, DataFolder)
{
    const fs::path home = root_ / "home";
    // With no Documents/Candelorix folder present, the test program's own folder is returned and
    // nothing is created.
    std::string folder = GetDataFolder();
    EXPECT_FALSE(fs::exists(home / "Documents" / "Candelorix")); // never created
    // the test program's folder is writable here
    EXPECT_EQ(folder, fs::read_symlink("/proc/self/exe").parent_path().string());

    // Once the folder exists, it takes precedence.
    fs::create_directories(home / "Documents" / "Candelorix");
    EXPECT_EQ(GetDataFolder(), (home / "Documents" / "Candelorix").string());

    fs::create_directories(home / ".config");
    fs::create_directories(home / "Dokumente" / "Candelorix");
    // The comment line is skipped and $HOME is expanded, so the documents folder moves to
    // Dokumente.
    std::ofstream(home / ".config" / "user-dirs.dirs")
        << "# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n";
    EXPECT_EQ(GetDataFolder(), (home / "Dokumente" / "Candelorix").string());
}
