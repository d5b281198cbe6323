#include "store/Registry.h"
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

TEST_F(RegistryTest, OldTextValuesAreConverted)
{
    struct Case
    {
        const char* text;
        int32_t integer;
        bool flag;
    };
    // text by the grammar of a setting's text (text/ValueText.h), the same
    // verdict a settings file's line of that text gets: "true" and "1" are
    // truth values, a blank after a number is passed over, a word is no
    // whole number
    const Case cases[] = {
        {"True", 5, true}, {"False", 5, false}, {"17", 17, true},   {"yes", 5, false}, {"", 5, false},
        {"true", 5, true}, {"FALSE", 5, false}, {"1", 1, true},     {"7 ", 7, true},   {" -3\t", -3, true},
        {"0", 0, false},   {"1.5", 5, true},    {"1e99", 5, false},
    };
    for (const auto& c : cases) {
        RegWriteString("I", c.text);
        RegWriteString("B", c.text);
        EXPECT_EQ(RegReadInteger("I", 5), c.integer) << c.text;
        // text that is no number is refused and the default takes its
        // place; the rest becomes a number
        EXPECT_EQ(RegValueType("I"), 2) << c.text;
        EXPECT_EQ(RegReadInteger("I", 99), c.integer) << c.text;
        EXPECT_EQ(RegReadBool("B", false), c.flag) << c.text;
        EXPECT_EQ(RegValueType("B"), 2) << c.text;
    }
    // the extension's build converts nothing
    SetRegistryTextConversion(false);
    RegWriteString("I", "17");
    EXPECT_EQ(RegReadInteger("I", 5), 5);
    EXPECT_EQ(RegValueType("I"), 1);
    SetRegistryTextConversion(true);

    // a value of another type is refused as text of no number is: the
    // default holds, is told once, and takes its place
    TakeSettingsStoreProblems();
    RegWriteFloat("F", 2.0f);
    EXPECT_EQ(RegReadInteger("F", 3), 3);
    EXPECT_EQ(RegValueType("F"), 2);
    RegWriteFloat("G", 2.0f);
    EXPECT_EQ(RegReadString("G", "d"), "d");
    EXPECT_EQ(RegValueType("G"), 1);
    RegWriteString("S", "text");
    EXPECT_EQ(RegReadFloat("S", 4.5), 4.5);
    EXPECT_EQ(RegValueType("S"), 3);
    RegWriteInteger("T", 1);
    EXPECT_EQ(RegReadString("T", "t"), "t");
    RegWriteFloat("U", 1.0f);
    EXPECT_TRUE(RegReadBool("U", true));
    EXPECT_EQ(TakeSettingsStoreProblems(),
              (std::vector<std::string>{"\"F\" = hex:00,00,00,00,00,00,00,40",
                                        "\"G\" = hex:00,00,00,00,00,00,00,40", "\"S\" = \"text\"",
                                        "\"T\" = 1", "\"U\" = hex:00,00,00,00,00,00,f0,3f"}));
    EXPECT_EQ(RegReadInteger("F", 3), 3);
    EXPECT_EQ(RegReadFloat("S", 4.5), 4.5);
    EXPECT_TRUE(TakeSettingsStoreProblems().empty());
    // the extension's build leaves them, and reads the default
    SetRegistryTextConversion(false);
    RegWriteFloat("F", 2.0f);
    EXPECT_EQ(RegReadInteger("F", 3), 3);
    EXPECT_EQ(RegValueType("F"), 3);
    SetRegistryTextConversion(true);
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

TEST_F(RegistryTest, DamagedFileKeepsWhatItCan)
{
    {
        std::ofstream out(RegistryFilePath(), std::ios::binary);
        out << "garbage line\n[Software\\Tarnwell Labs\\Candelorix4]\n"
               "\"Good\"=dword:0000002a\n\"Bad\"=dword:zz\n\"Half\"=\"unterminated\n"
               "\"Bin\"=hex:01,0\n\"Str\"=\"ok\"\r\n\x00\xff\n";
    }
    TakeSettingsStoreProblems(); // (earlier tests' own)
    EXPECT_EQ(RegReadInteger("Good", 0), 42);
    EXPECT_EQ(RegReadString("Str", ""), "ok");
    EXPECT_EQ(RegReadInteger("Bad", 7), 7);
    EXPECT_EQ(RegValueNames(""), (std::vector<std::string>{"Good", "Str", "Bad"}));
    // each line that could not be read is told, once in a run
    EXPECT_EQ(TakeSettingsStoreProblems(),
              (std::vector<std::string>{"\"Bad\"=dword:zz", "\"Half\"=\"unterminated", "\"Bin\"=hex:01,0"}));
    EXPECT_EQ(RegReadInteger("Good", 0), 42);
    EXPECT_TRUE(TakeSettingsStoreProblems().empty());
}

// A name given twice in one key of the store (by hand, or by another
// program): the first line holds, as a settings file's first line of a key
// does, and the later one is told and left out of the store. Once the later
// line took its place unsaid.
TEST_F(RegistryTest, ANameGivenTwiceKeepsItsFirstValue)
{
    {
        std::ofstream out(RegistryFilePath(), std::ios::binary);
        out << "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n"
               "\"Depth\"=dword:00000005\n\"Depth\"=dword:00000007\n\"depth\"=\"9\"\n";
    }
    TakeSettingsStoreProblems();
    EXPECT_EQ(RegReadInteger("Depth", 0), 5);
    EXPECT_EQ(TakeSettingsStoreProblems(),
              (std::vector<std::string>{"\"Depth\"=dword:00000007 (given already)",
                                        "\"depth\"=\"9\" (given already)"}));
    EXPECT_EQ(FileText().find("dword:00000007"), std::string::npos);
    EXPECT_EQ(RegReadInteger("Depth", 0), 5);
    EXPECT_TRUE(TakeSettingsStoreProblems().empty());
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

// A value that cannot be taken as its type (text that is no whole number or
// truth value, a float that is no number or infinite) is refused: the reader
// gets its default, the stored value stays as it is, and it is told once.
// Once "9.0" was replaced by the default, and a float of no number was taken.
TEST_F(RegistryTest, ValuesThatCannotBeTakenAreRefusedByKey)
{
    {
        std::ofstream out(RegistryFilePath(), std::ios::binary);
        out << "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n"
               "\"MaxPathDepth\"=\"9.0\"\n\"UseOpenGL\"=\"maybe\"\n"
               "\"Gamma\"=hex:00,00,00,00,00,00,f8,7f\n\"Scale\"=hex:00,00,00,00,00,00,f0,7f\n"
               "\"Depth\"=\"12\"\n";
    }
    TakeSettingsStoreProblems();
    EXPECT_EQ(RegReadInteger("MaxPathDepth", 12), 12);
    EXPECT_TRUE(RegReadBool("UseOpenGL", true));
    EXPECT_EQ(RegReadFloat("Gamma", 2.2), 2.2);
    EXPECT_EQ(RegReadFloat("Scale", 1.5), 1.5);
    EXPECT_EQ(RegReadInteger("Depth", 3), 12); // text of an older version still converts
    RegWriteInteger("Fps", 500);
    EXPECT_EQ(RegReadInteger("Fps", 20, 1, 120), 20); // a number outside its range
    EXPECT_EQ(TakeSettingsStoreProblems(),
              (std::vector<std::string>{"\"MaxPathDepth\" = \"9.0\"", "\"UseOpenGL\" = \"maybe\"",
                                        "\"Gamma\" = Nan", "\"Scale\" = +Inf",
                                        "\"Fps\" = 500 (outside 1 to 120)"}));
    // the defaults take the refused values' places: the next start reads
    // them without a word
    EXPECT_NE(FileText().find("\"MaxPathDepth\"=dword:0000000c"), std::string::npos) << FileText();
    EXPECT_NE(FileText().find("\"UseOpenGL\"=dword:00000001"), std::string::npos);
    EXPECT_NE(FileText().find("\"Fps\"=dword:00000014"), std::string::npos);
    EXPECT_EQ(RegReadInteger("MaxPathDepth", 12), 12);
    EXPECT_TRUE(RegReadBool("UseOpenGL", true));
    EXPECT_EQ(RegReadFloat("Gamma", 2.2), 2.2);
    EXPECT_EQ(RegReadInteger("Fps", 20, 1, 120), 20);
    EXPECT_TRUE(TakeSettingsStoreProblems().empty());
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
    EXPECT_EQ(told[0].rfind("\"MaxPathDepth\" = \"abc\"", 0), 0u) << told[0];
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
