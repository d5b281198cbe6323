#include "store/Registry.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "store/RunInputs.h"
#include "tests/common/FileFaults.h"
#include "tests/common/ScopedEnvironment.h"

using namespace cx;
namespace fs = std::filesystem;

namespace {

class RegistryTest : public ::testing::Test
{
  protected:
    test_support::TScopedEnvironment env_;
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("cx_registry_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        env_.Set("CANDELORIX_CONFIG_DIR", dir_.c_str());
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string FileText()
    {
        std::ifstream in(RegistryFilePath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    fs::path dir_;
};

} // namespace

TEST_F(RegistryTest, MissingValuesStoreTheirDefault)
{
    EXPECT_EQ(RegistryFilePath(), (dir_ / "Candelorix4.reg").string());
    EXPECT_EQ(RegReadInteger("Network\\Mode", 0), 0);
    EXPECT_EQ(RegValueType("Network\\Mode"), 2); // stored as a number
    EXPECT_EQ(RegSubKeyNames(""), std::vector<std::string>{"Network"});
    EXPECT_EQ(RegReadString("LastFolder", "/tmp"), "/tmp");
    EXPECT_EQ(RegReadString("lastfolder", "other"), "/tmp"); // names ignore case
    EXPECT_TRUE(RegReadBool("ShowToolbar", true));
    EXPECT_EQ(RegReadFloat("Zoom", 1.25), 1.25);
    EXPECT_EQ(RegValueNames(""), (std::vector<std::string>{"LastFolder", "ShowToolbar", "Zoom"}));

    struct stat st;
    ASSERT_EQ(::stat(RegistryFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, TypedWritesAndReads)
{
    RegWriteString("Text", "a \"quoted\" \\ back\nslash\r\x01");
    RegWriteInteger("Int", -7);
    RegWriteBool("Flag", true);
    RegWriteFloat("Float", 0.1f);
    EXPECT_EQ(RegReadString("Text", ""), "a \"quoted\" \\ back\nslash\r\x01");
    EXPECT_EQ(RegReadInteger("Int", 0), -7);
    EXPECT_TRUE(RegReadBool("Flag", false));
    EXPECT_EQ(RegReadFloat("Float", 0), 0.10000000149011612);
    EXPECT_EQ(RegReadFloat("Float", 0), static_cast<double>(0.1f));
    RegWriteInteger("Int", 9); // replaces in place, order kept
    EXPECT_EQ(RegValueNames(""), (std::vector<std::string>{"Text", "Int", "Flag", "Float"}));
}

// Text kept by older versions (or by hand) is read by the grammar of a
// setting's text (text/ValueText.h), the verdict a settings file's line of
// that text gets, and stays as it is: a read never rewrites what is stored.
// A value of another type is refused, told with why, and stays too. Once a
// read replaced text by a number, and a refused value by the default.
TEST_F(RegistryTest, StoredTextIsReadByTheGrammarAndKept)
{
    struct Case
    {
        const char* text;
        int32_t integer;
        bool flag;
        const char* why; // of the whole-number read, when refused
    };
    const Case cases[] = {
        {"True", 5, true, "not a whole number"},
        {"False", 5, false, "not a whole number"},
        {"17", 17, true, ""},
        {"yes", 5, false, "not a whole number"},
        {"", 5, false, "not a whole number"},
        {"1", 1, true, ""},
        {"7 ", 7, true, ""},
        {" -3\t", -3, true, ""},
        {"0", 0, false, ""},
        {"1.5", 5, true, "not a whole number"},
        {"1e99", 5, false, "not a whole number"},
        {"0x10", 5, false, "not a whole number"},
        {"1e-46", 5, true, "not a whole number"},
        {"4.9e-324", 5, true, "not a whole number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RegWriteString("I", c.text);
        RegWriteString("B", c.text);
        TakeSettingsStoreProblems();
        const std::string before = FileText();
        EXPECT_EQ(RegReadInteger("I", 5), c.integer);
        EXPECT_EQ(RegReadBool("B", false), c.flag);
        EXPECT_EQ(FileText(), before);
        const std::vector<std::string> told = TakeSettingsStoreProblems();
        if (*c.why) {
            ASSERT_FALSE(told.empty());
            EXPECT_EQ(told[0], "\"I\"=\"" + EscapedText(c.text) + "\" (" + c.why + ")");
        }
    }
    // the extension's build converts no text: the default, told
    SetRegistryTextConversion(false);
    RegWriteString("X", "17");
    EXPECT_EQ(RegReadInteger("X", 5), 5);
    EXPECT_EQ(TakeSettingsStoreProblems(),
              std::vector<std::string>{"\"X\"=\"17\" (stored as text, not as a whole number)"});
    EXPECT_EQ(RegValueType("X"), 1);
    SetRegistryTextConversion(true);

    // a value of another type: the default holds, it is told with why once
    // in a run, and it stays as it is
    RegWriteFloat("F", 2.0f);
    RegWriteFloat("G", 2.0f);
    RegWriteString("S", "text");
    RegWriteInteger("T", 1);
    RegWriteFloat("U", 1.0f);
    const std::string before = FileText();
    EXPECT_EQ(RegReadInteger("F", 3), 3);
    EXPECT_EQ(RegReadString("G", "d"), "d");
    EXPECT_EQ(RegReadFloat("S", 4.5), 4.5);
    EXPECT_EQ(RegReadString("T", "t"), "t");
    EXPECT_TRUE(RegReadBool("U", true));
    EXPECT_EQ(
        TakeSettingsStoreProblems(),
        (std::vector<std::string>{
            "\"F\"=hex:00,00,00,00,00,00,00,40 (stored as raw bytes, not as a whole number)",
            "\"G\"=hex:00,00,00,00,00,00,00,40 (stored as raw bytes, not as text)",
            "\"S\"=\"text\" (not a number)", "\"T\"=dword:00000001 (stored as a whole number, not as text)",
            "\"U\"=hex:00,00,00,00,00,00,f0,3f (stored as raw bytes, not as a truth value)"}));
    EXPECT_EQ(FileText(), before);
    EXPECT_EQ(RegReadInteger("F", 3), 3);
    EXPECT_TRUE(TakeSettingsStoreProblems().empty());
    // a write replaces it
    RegWriteInteger("F", 8);
    EXPECT_EQ(RegReadInteger("F", 3), 8);
}

TEST_F(RegistryTest, ParentKeysAndPathEdges)
{
    RegWriteInteger("..\\Sibling\\Value", 3);
    EXPECT_EQ(RegReadInteger("..\\Sibling\\Value", 0), 3);
    EXPECT_NE(FileText().find("[Software\\Tarnwell Labs\\Sibling]"), std::string::npos);
    RegWriteInteger("..\\..\\..\\..\\Top", 4); // past the root: the root
    EXPECT_NE(FileText().find("[]\n\"Top\"=dword:00000004"), std::string::npos);
    // ".." inside a path, or a name that only begins with "..", is an ordinary name
    RegWriteInteger("A\\..\\B", 5);
    RegWriteInteger("..x\\C", 6);
    EXPECT_NE(FileText().find("[Software\\Tarnwell Labs\\Candelorix4\\A\\..]"), std::string::npos);
    EXPECT_NE(FileText().find("[Software\\Tarnwell Labs\\Candelorix4\\..x]"), std::string::npos);
    // key names with brackets and control characters survive the file
    RegWriteString("we[ir]d\x02key\\v", "x");
    EXPECT_EQ(RegReadString("we[ir]d\x02key\\v", ""), "x");
}

TEST_F(RegistryTest, RemoveValueAndDeleteKeyTree)
{
    RegWriteInteger("MaterialChanged\\Wood\\Color", 1);
    RegWriteInteger("MaterialChanged\\Wood\\Deep\\X", 2);
    RegWriteInteger("MaterialChanged\\Stone", 3);
    RegWriteInteger("MaterialChanged", 4); // a value named like the key
    RegWriteInteger("Keep", 5);
    EXPECT_TRUE(RegDeleteKeyTree("MaterialChanged"));
    EXPECT_TRUE(RegSubKeyNames("").empty());
    EXPECT_EQ(RegValueNames(""), std::vector<std::string>{"Keep"});
    EXPECT_TRUE(RegDeleteKeyTree("MaterialChanged")); // created again, deleted again
    EXPECT_TRUE(RegSubKeyNames("").empty());

    RegWriteInteger("Net\\Port", 80);
    EXPECT_FALSE(RegRemoveValue("Net\\Port")); // no key "Port" to delete
    EXPECT_TRUE(RegValueNames("Net").empty());
    RegWriteInteger("Net\\Sub\\Leaf\\V", 1);
    EXPECT_FALSE(RegRemoveValue("Net\\Sub")); // a key with sub-keys stays
    EXPECT_EQ(RegSubKeyNames("Net"), std::vector<std::string>{"Sub"});
    EXPECT_TRUE(RegRemoveValue("Net\\Sub\\Leaf"));
}

// A damaged store: every line that cannot be read is told with why, once
// in a run, and kept as it stands through every later write, until a write
// of its name replaces it; the values around it are read. Once such lines
// vanished at the next write, and lines outside any key, or under a key line
// the store cannot open, vanished unsaid.
TEST_F(RegistryTest, DamagedLinesAreToldAndKept)
{
    const std::string text = "garbage line\n[Software\\Tarnwell Labs\\Candelorix4]\n"
                             "\"Good\"=dword:0000002a\n\"Bad\"=dword:zz\n\"Half\"=\"unterminated\n"
                             "\"Bin\"=hex:01,0\n\"Str\"=\"ok\"\r\nno name\n"
                             "[Software\\Tarnwell Labs\\Candelorix4\\Broken\n\"Under\"=dword:00000001\n";
    {
        std::ofstream out(RegistryFilePath(), std::ios::binary);
        out << text;
    }
    TakeSettingsStoreProblems(); // (earlier tests' own)
    EXPECT_EQ(RegReadInteger("Good", 0), 42);
    EXPECT_EQ(RegReadString("Str", ""), "ok");
    EXPECT_EQ(RegReadInteger("Bad", 7), 7);
    EXPECT_EQ(RegValueNames(""), (std::vector<std::string>{"Good", "Str"}));
    EXPECT_EQ(
        TakeSettingsStoreProblems(),
        (std::vector<std::string>{
            "garbage line (outside any key)", "\"Bad\"=dword:zz (a value of no form the store reads)",
            "\"Half\"=\"unterminated (a value of no form the store reads)",
            "\"Bin\"=hex:01,0 (a value of no form the store reads)", "no name (not a value's line)",
            "[Software\\Tarnwell Labs\\Candelorix4\\Broken (a key line without its closing bracket; the "
            "values under it are not read)"}));
    EXPECT_EQ(RegReadInteger("Good", 0), 42);
    EXPECT_TRUE(TakeSettingsStoreProblems().empty());
    // another value written: every line kept as it stood
    RegWriteInteger("New", 1);
    for (const char* line :
         {"garbage line", "\"Bad\"=dword:zz", "\"Half\"=\"unterminated", "\"Bin\"=hex:01,0", "no name",
          "[Software\\Tarnwell Labs\\Candelorix4\\Broken\n\"Under\"=dword:00000001"})
        EXPECT_NE(FileText().find(std::string(line) + "\n"), std::string::npos)
            << line << " in " << FileText();
    // its own value written: the damaged line of that name goes
    RegWriteInteger("Bad", 3);
    EXPECT_EQ(FileText().find("dword:zz"), std::string::npos);
    EXPECT_EQ(RegReadInteger("Bad", 7), 3);
}

// A name given twice in one key of the store (by hand, or by another
// program): as in a settings file, the first line the read takes holds, a
// refused one before it does not hide it, and the others are told; the
// lines stay as they are. Once the later lines were dropped from the store,
// so that "ab" followed by "9" gave the default and told the 9.
TEST_F(RegistryTest, TheFirstValueTakenOfANameGivenTwiceHolds)
{
    const std::string text = "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n"
                             "\"AVI_FPS\"=\"ab\"\n\"AVI_FPS\"=\"9\"\n\"avi_fps\"=dword:00000007\n";
    {
        std::ofstream out(RegistryFilePath(), std::ios::binary);
        out << text;
    }
    TakeSettingsStoreProblems();
    EXPECT_EQ(RegReadInteger("AVI_FPS", 20, 1, 120), 9);
    EXPECT_EQ(TakeSettingsStoreProblems(),
              (std::vector<std::string>{"\"AVI_FPS\"=\"ab\" (not a whole number)",
                                        "\"AVI_FPS\"=dword:00000007 (given already)"}));
    EXPECT_EQ(FileText(), text);
    EXPECT_EQ(RegReadInteger("AVI_FPS", 20, 1, 120), 9);
    EXPECT_TRUE(TakeSettingsStoreProblems().empty());
    // a write of the name leaves one line of it
    RegWriteInteger("AVI_FPS", 12);
    const std::string after = FileText();
    EXPECT_NE(after.find("\n\"AVI_FPS\"=dword:0000000c\n"), std::string::npos) << after;
    EXPECT_EQ(after.find("AVI_FPS"), after.rfind("AVI_FPS")) << after;
    EXPECT_EQ(after.find("avi_fps"), std::string::npos) << after;
}

// A line longer than any the programs write (a damaged store: one of 50 MB
// made every start take half a minute) is not read: the values around it
// are, it is told by its start and length, and the next operation writes the
// store without it, even one that only reads. A value too long to read back
// is refused when it is written, the store kept. Once the line was read and
// written back at every operation.
TEST_F(RegistryTest, OverLongLinesAreLeftOutAndTold)
{
    const std::string huge = "\"Huge\"=\"" + std::string(1 << 20, 'x') + "\"";
    {
        std::ofstream out(RegistryFilePath(), std::ios::binary);
        out << "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n\"Before\"=dword:00000001\n"
            << huge << "\n\"After\"=\"kept\"\n";
    }
    TakeSettingsStoreProblems();
    EXPECT_EQ(RegReadInteger("Before", 0), 1);
    EXPECT_EQ(RegReadString("Huge", "default"), "default");
    EXPECT_EQ(RegReadString("After", ""), "kept");
    EXPECT_EQ(TakeSettingsStoreProblems(), std::vector<std::string>{QuotedStart(huge) + " (a line of " +
                                                                    std::to_string(huge.size()) + " bytes)"});
    EXPECT_LT(FileText().size(), size_t(4096));
    EXPECT_EQ(FileText().find("xxxxxxxx"), std::string::npos);

    const std::string before = FileText();
    EXPECT_THROW(RegWriteString("Long", std::string(1 << 20, 'y')), ERegistryError);
    EXPECT_EQ(FileText(), before);
    EXPECT_EQ(RegReadString("After", ""), "kept");
}

// A value that cannot be taken (text that is no whole number or truth
// value, a float that is no number or infinite, a number outside its
// range) is refused: the reader gets its default, it is told once in a run
// with why, and the store stays byte for byte as the user left it, to be
// told by every program that reads it. Once "9.0" was replaced by the
// default and the next start said nothing.
TEST_F(RegistryTest, ValuesThatCannotBeTakenAreRefusedAndStay)
{
    const std::string text =
        "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n"
        "\"MaxPathDepth\"=\"9.0\"\n\"UseOpenGL\"=\"maybe\"\n"
        "\"Gamma\"=hex:00,00,00,00,00,00,f8,7f\n\"Scale\"=hex:00,00,00,00,00,00,f0,7f\n"
        "\"Depth\"=\"12\"\n\"Fps\"=dword:000001f4\n\"Ratio\"=hex:00,00,00,00,00,00,24,40\n";
    {
        std::ofstream out(RegistryFilePath(), std::ios::binary);
        out << text;
    }
    TakeSettingsStoreProblems();
    EXPECT_EQ(RegReadInteger("MaxPathDepth", 12), 12);
    EXPECT_TRUE(RegReadBool("UseOpenGL", true));
    EXPECT_EQ(RegReadFloat("Gamma", 2.2), 2.2);
    EXPECT_EQ(RegReadFloat("Scale", 1.5), 1.5);
    EXPECT_EQ(RegReadInteger("Depth", 3), 12); // text of an older version is read
    EXPECT_EQ(RegReadInteger("Fps", 20, 1, 120), 20);
    EXPECT_EQ(RegReadFloat("Ratio", 1, 0, 2), 1);
    EXPECT_EQ(
        TakeSettingsStoreProblems(),
        (std::vector<std::string>{"\"MaxPathDepth\"=\"9.0\" (not a whole number)",
                                  "\"UseOpenGL\"=\"maybe\" (not a truth value)",
                                  "\"Gamma\"=hex:00,00,00,00,00,00,f8,7f (not a number)",
                                  "\"Scale\"=hex:00,00,00,00,00,00,f0,7f (beyond any number it can hold)",
                                  "\"Fps\"=dword:000001f4 (outside 1 to 120)",
                                  "\"Ratio\"=hex:00,00,00,00,00,00,24,40 (outside 0 to 2)"}));
    EXPECT_EQ(FileText(), text);

    // told once in a run; the same line of another store (a test's own) is
    // told by that store
    EXPECT_EQ(RegReadInteger("Fps", 20, 1, 120), 20);
    EXPECT_TRUE(TakeSettingsStoreProblems().empty());
    const fs::path other = dir_ / "other";
    fs::create_directories(other);
    ::setenv("CANDELORIX_CONFIG_DIR", other.c_str(), 1);
    std::ofstream(RegistryFilePath(), std::ios::binary) << text;
    EXPECT_EQ(RegReadInteger("Fps", 20, 1, 120), 20);
    EXPECT_EQ(TakeSettingsStoreProblems(),
              std::vector<std::string>{"\"Fps\"=dword:000001f4 (outside 1 to 120)"});
}

// A program that only reads (the render tool, the network peers without a
// display) stores nothing: not the default of a value missing, not a store
// cleaned of a line left out, not a value it sets for itself. Once a render
// wrote every default it read, and a warning given once was marked in the
// store.
TEST_F(RegistryTest, AProgramThatOnlyReadsStoresNothing)
{
    const std::string huge = "\"Huge\"=\"" + std::string(300 << 10, 'x') + "\"";
    const std::string text =
        "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n\"Kept\"=dword:00000001\n" + huge +
        "\n";
    {
        std::ofstream out(RegistryFilePath(), std::ios::binary);
        out << text;
    }
    SetRegistryReadsOnly(true);
    EXPECT_EQ(RegReadInteger("Kept", 0), 1);
    EXPECT_EQ(RegReadInteger("Missing\\Value", 4), 4);
    EXPECT_EQ(RegReadString("Missing", "d"), "d");
    RegWriteBool("WarnSecCuts", false);
    TRegistryBatch batch;
    batch.WriteInteger("Kept", 5);
    batch.Commit();
    EXPECT_EQ(FileText(), text);
    SetRegistryReadsOnly(false);
    EXPECT_EQ(RegReadInteger("Missing\\Value", 4), 4);
    EXPECT_EQ(RegValueType("Missing\\Value"), 2);
}

// Each test of a program starts as a new run does, with nothing told yet:
// the same refusal in two tests of one process is told in each (once the
// second found it told already by the first, whichever ran first).
class RegistryEveryTest : public RegistryTest, public ::testing::WithParamInterface<int>
{
};

TEST_P(RegistryEveryTest, StartsWithNothingTold)
{
    RegWriteString("MaxPathDepth", "abc");
    EXPECT_EQ(RegReadInteger("MaxPathDepth", 12), 12);
    const std::vector<std::string> told = TakeSettingsStoreProblems();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].rfind("\"MaxPathDepth\"=\"abc\"", 0), 0u) << told[0];
}

INSTANTIATE_TEST_SUITE_P(TwoInOneProcess, RegistryEveryTest, ::testing::Values(1, 2));

// A write of the store failed at each of its file operations in turn (and
// with the disk filling up): the write throws, saying the earlier store was
// kept, and the store is byte for byte as before with nothing beside it.
TEST_F(RegistryTest, EveryStepOfAWriteFailsWithTheStoreKept)
{
    RegWriteString("Kept", "earlier");
    RegWriteInteger("Count", 3);
    const std::string before = FileText();
    const mode_t beforeMode = fs::status(RegistryFilePath()).permissions() == fs::perms(0600) ? 0600 : 0;
    EXPECT_EQ(beforeMode, 0600u);
    std::string message;
    cx::test_support::ForEachFailingStep(
        dir_.string(), [] { RegWriteString("Kept", "earlier"); },
        [&] {
            message.clear();
            try {
                RegWriteString("Kept", "changed");
            } catch (const ERegistryError& e) {
                message = e.what();
            }
        },
        [&](const cx::test_support::TFailedStep& step) {
            if (message.empty()) {
                EXPECT_TRUE(step.FailedCleanUp());
                EXPECT_EQ(RegReadString("Kept", ""), "changed");
                RegWriteString("Kept", "earlier"); // and the next write clears what was left
            } else {
                EXPECT_NE(message.find("The earlier file was kept as it was."), std::string::npos) << message;
            }
            EXPECT_EQ(RegReadString("Kept", ""), "earlier");
            EXPECT_EQ(FileText(), before);
            EXPECT_EQ(fs::status(RegistryFilePath()).permissions(), fs::perms(0600));
            EXPECT_TRUE(cx::test_support::StagingLeftovers(dir_.string()).empty());
        });
}

TEST_F(RegistryTest, UnusableStoreGivesDefaultsAndWritesThrow)
{
    env_.Set("CANDELORIX_CONFIG_DIR", "/proc/cx-no-such-folder");
    EXPECT_EQ(RegReadInteger("X", 11), 11);
    EXPECT_EQ(RegReadString("X", "d"), "d");
    EXPECT_THROW(RegWriteInteger("X", 1), ERegistryError);
}

// The store's lock is opened without following a link: a link planted at
// its name (to a file that is not there, or to a file of the user's) stops
// the write with the reason, and nothing is made or changed where it
// points; reads give their default. Once the lock was made through the
// link, an empty file at its target.
TEST_F(RegistryTest, ALinkAtTheLocksNameIsRefusedNotFollowed)
{
    const fs::path lock = dir_ / "Candelorix4.reg.lock";
    const fs::path missing = dir_ / "elsewhere" / "made.txt";
    const fs::path users = dir_ / "mine.txt";
    fs::create_directories(missing.parent_path());
    std::ofstream(users) << "mine";
    for (const fs::path& target : {missing, users}) {
        SCOPED_TRACE(target.string());
        fs::remove(lock);
        fs::create_symlink(target, lock);
        try {
            RegWriteInteger("X", 1);
            ADD_FAILURE() << "written through a link at the lock";
        } catch (const ERegistryError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot open the settings lock \"" + lock.string() + "\": it is a symbolic link");
        }
        EXPECT_EQ(RegReadInteger("X", 11), 11);
        EXPECT_TRUE(fs::is_symlink(lock));
    }
    EXPECT_FALSE(fs::exists(missing));
    std::ifstream in(users);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "mine");
}

// The store is the settings store to every run, whatever reads it: a
// read or write of a setting while a picture or a model is read (inside
// that reader's word for its files) keeps the store as itself, and its own
// saves replace it as ever. Once the store then counted as the texture, and
// every later save of it was refused as a write over a file the run reads.
TEST_F(RegistryTest, TheStoreStaysItsOwnWhateverReadsIt)
{
    ForgetRunInputs();
    for (const char* what : {"the texture", "the model file", "the model settings file"}) {
        SCOPED_TRACE(what);
        {
            const TReadingAs reading(what);
            EXPECT_EQ(RegReadInteger(std::string("Read\\") + what, 3), 3);
            EXPECT_NO_THROW(RegWriteInteger(std::string("Written\\") + what, 4));
        }
        EXPECT_NO_THROW(RegWriteInteger("After", 5));
        EXPECT_EQ(RegReadInteger(std::string("Written\\") + what, 0), 4);
        EXPECT_EQ(RegValueType(std::string("Read\\") + what), 2);
    }
    for (const std::string& input : RunInputList())
        EXPECT_EQ(input.rfind("the settings store: ", 0), 0u) << input;
    ForgetRunInputs();
}

TEST_F(RegistryTest, ThreadsLoseNoValue)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                std::string name = "T";
                name += std::to_string(t);
                name += "\\V";
                name += std::to_string(i);
                RegWriteInteger(name, i);
            }
        });
    for (auto& th : threads)
        th.join();
    for (const char* key : {"T0", "T1", "T2", "T3"})
        EXPECT_EQ(RegValueNames(key).size(), 50u);
}

TEST_F(RegistryTest, TwoProcessesLoseNoValue)
{
    constexpr int kWrites = 100;
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = ::fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                try {
                    RegWriteInteger("P" + std::to_string(p) + "\\V" + std::to_string(i), i);
                    RegWriteInteger("Shared\\P" + std::to_string(p) + "_" + std::to_string(i), i);
                } catch (...) {
                    ++failures;
                }
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(RegValueNames("P0").size(), static_cast<size_t>(kWrites));
    EXPECT_EQ(RegValueNames("P1").size(), static_cast<size_t>(kWrites));
    EXPECT_EQ(RegValueNames("Shared").size(), static_cast<size_t>(2 * kWrites));
    EXPECT_EQ(RegReadInteger("P1\\V99", -1), 99);
    // no temporary file is left behind
    int files = 0;
    for (auto& e : fs::directory_iterator(dir_))
        files += e.path().filename().string().rfind(".Candelorix4.reg.", 0) == 0;
    EXPECT_EQ(files, 0);
}
