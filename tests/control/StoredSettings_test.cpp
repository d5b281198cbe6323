#include "control/StoredSettings.h"
#include "scene/Document.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "control/Document.h"
#include "control/MainLifeCycle.h"
#include "control/WindowPorts.h"
#include "scene/Global.h"
#include "store/Registry.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/RoundTripValues.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

class StoredSettings : public test_support::TDocumentTest
{
  protected:
    void SetUp() override { TakeSettingsStoreProblems(); }
    test_support::TProcessStateScope processState_{doc};
    test_support::TTestFolder dir_{"cx-stored-test"};
};

// A value's text, to the last bit.
std::string StoredText(const TSettingValue& v)
{
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return test_support::Bits(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return "\"" + *s + "\"";
    return "?";
}

// Values a row takes: its ends, its default and one between; texts with
// what a line of the store must carry safely.
std::vector<TSettingValue> ValuesTaken(const TStoredRow& row)
{
    std::vector<TSettingValue> values;
    switch (row.type) {
    case TSettingType::Whole:
    case TSettingType::Enumeration:
        values = {int32_t(row.min), int32_t(row.max), int32_t(std::floor((row.min + row.max) / 2))};
        break;
    case TSettingType::Number:
        // singles: the store keeps a single
        values = {double(float(row.min)), double(float(row.max)), double(test_support::HardFloat(0))};
        break;
    case TSettingType::Truth:
        values = {true, false};
        break;
    default:
        values = {std::string(), std::string("x"), std::string("a \"b\" \\ c"),
                  std::string("line 1\nline 2\r\n\xC3\xA9")};
        break;
    }
    if (row.start) values.push_back(*row.start);
    return values;
}

// Values of a row's type it does not take.
std::vector<TSettingValue> ValuesRefused(const TStoredRow& row)
{
    std::vector<TSettingValue> values;
    switch (row.type) {
    case TSettingType::Whole:
    case TSettingType::Enumeration:
        if (row.min > std::numeric_limits<int32_t>::min()) values.push_back(int32_t(row.min) - 1);
        if (row.max < std::numeric_limits<int32_t>::max()) values.push_back(int32_t(row.max) + 1);
        values.push_back(1.5);
        break;
    case TSettingType::Number:
        values = {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, int32_t(1)};
        if (row.min > -std::numeric_limits<float>::max()) values.push_back(row.min - 1);
        break;
    case TSettingType::Truth:
        values = {int32_t(1), std::string("true")};
        break;
    default:
        values = {int32_t(0)};
        break;
    }
    return values;
}

// Every value of the program in the store, from its row: what is written
// is read back the same by the same row, without a word; a value the row
// does not take is not written, and the stored one stays.
TEST_F(StoredSettings, EveryValueWrittenIsReadBackTheSameByItsRow)
{
    size_t tried = 0;
    for (const TStoredRow& row : StoredRows()) {
        SCOPED_TRACE(std::string(row.name));
        // the default a reader passes where the moment gives it
        const std::optional<TSettingValue> now =
            row.start ? std::nullopt : std::optional(ValuesTaken(row).front());
        for (const TSettingValue& v : ValuesTaken(row)) {
            SCOPED_TRACE(StoredText(v));
            ASSERT_TRUE(WriteStored(row.name, v));
            EXPECT_EQ(StoredText(ReadStored(row.name, now)), StoredText(v));
            EXPECT_TRUE(TakeSettingsStoreProblems().empty());
            for (const TSettingValue& bad : ValuesRefused(row)) {
                SCOPED_TRACE("refused " + StoredText(bad));
                EXPECT_FALSE(WriteStored(row.name, bad));
                EXPECT_EQ(StoredText(ReadStored(row.name, now)), StoredText(v));
                EXPECT_TRUE(TakeSettingsStoreProblems().empty());
            }
            ++tried;
        }
        // a model setting's value goes through its setting
        if (!row.settingKey.empty()) {
            const TSettingRow& setting = SettingRow(row.settingKey);
            TSettingsDocument parts = doc.SettingsParts();
            for (const TSettingValue& v : ValuesTaken(row)) {
                setting.set(parts, v);
                ASSERT_TRUE(WriteStoredSetting(doc, row.name));
                setting.set(parts, *SettingStartValue(setting));
                ReadStoredSetting(doc, row.name);
                EXPECT_EQ(SettingNumber(setting.get(parts)), SettingNumber(v));
            }
        }
    }
    EXPECT_GT(tried, 80u);
}

// A stored value its row cannot take (text of no number, a value stored as
// another type, one outside the range: from an older program, another
// program or a hand) gives the default and is told once in a run with why,
// and it stays stored as it was: the next program that reads it tells it
// again. Once the default took its place, and the next start said nothing.
TEST_F(StoredSettings, EveryValueRefusesWhatItsRowCannotTake)
{
    for (const TStoredRow& row : StoredRows()) {
        SCOPED_TRACE(std::string(row.name));
        const std::string name(row.name);
        const TSettingValue fallback = row.start ? *row.start : ValuesTaken(row).front();
        const std::optional<TSettingValue> now = row.start ? std::nullopt : std::optional(fallback);
        std::vector<std::function<void()>> writes;
        if (row.type == TSettingType::Text) {
            writes.push_back([&] { RegWriteInteger(name, 1); });
        } else {
            writes.push_back([&] { RegWriteString(name, "no value of it"); });
            if (row.type == TSettingType::Number)
                writes.push_back([&] { RegWriteInteger(name, 1); });
            else
                writes.push_back([&] { RegWriteFloat(name, 1.5f); });
        }
        if (row.type == TSettingType::Whole) {
            if (row.min > std::numeric_limits<int32_t>::min())
                writes.push_back([&] { RegWriteInteger(name, int32_t(row.min) - 1); });
            if (row.max < std::numeric_limits<int32_t>::max())
                writes.push_back([&] { RegWriteInteger(name, int32_t(row.max) + 1); });
        }
        if (row.type == TSettingType::Number) {
            writes.push_back([&] { RegWriteFloat(name, std::nanf("")); });
            writes.push_back([&] { RegWriteFloat(name, float(row.min) - 1); });
        }
        for (const auto& write : writes) {
            write();
            const int32_t type = RegValueType(name);
            const std::string file = test_support::ReadAll(RegistryFilePath());
            EXPECT_EQ(StoredText(ReadStored(row.name, now)), StoredText(fallback));
            const std::vector<std::string> told = TakeSettingsStoreProblems();
            ASSERT_EQ(told.size(), 1u);
            EXPECT_TRUE(told[0].starts_with("\"" + name + "\"=")) << told[0];
            EXPECT_TRUE(told[0].ends_with(")")) << told[0]; // with why
            // it stays as the user left it
            EXPECT_EQ(RegValueType(name), type);
            EXPECT_EQ(test_support::ReadAll(RegistryFilePath()), file);
            EXPECT_EQ(StoredText(ReadStored(row.name, now)), StoredText(fallback));
        }
    }
}

// A value kept as text in the store (by an older program, or by hand) gets
// the verdict a settings file's line of that text gets from the same row's
// rule: "true", "1" and a number with a blank after it were once refused by
// the store and taken by the file.
TEST_F(StoredSettings, TextGetsTheSettingsFilesVerdict)
{
    // (no text another test of this program has the store refuse: each is told once in a run)
    const char* texts[] = {"true", "FALSE", "1",         "0", "7 ",   " 3\t", "-2",
                           "1.5",  "2,5",   "no number", "",  "1e99", "+4"};
    size_t taken = 0;
    for (const TStoredRow& row : StoredRows()) {
        if (row.type != TSettingType::Whole && row.type != TSettingType::Truth &&
            row.type != TSettingType::Number)
            continue;
        TSettingRow as;
        as.key = row.name;
        as.type = row.type;
        as.min = row.min;
        as.max = row.max;
        const TSettingValue fallback = row.start ? *row.start : ValuesTaken(row).front();
        const std::optional<TSettingValue> now = row.start ? std::nullopt : std::optional(fallback);
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(row.name) + " = \"" + text + "\"");
            RegWriteString(std::string(row.name), text);
            std::string why;
            const std::optional<TSettingValue> file = TakeSettingValue(as, text, why);
            const TSettingValue stored = ReadStored(row.name, now);
            EXPECT_EQ(StoredText(stored), StoredText(file ? *file : fallback));
            EXPECT_EQ(TakeSettingsStoreProblems().empty(), file.has_value());
            taken += file.has_value();
        }
    }
    EXPECT_GT(taken, 40u);
    // a model setting of the store, as the program reads it at its start
    RegWriteString("MaxPathDepth", "5 ");
    ReadStoredSettings(doc);
    EXPECT_EQ(doc.Settings.MaxPathDepth, 5);
}

// Every program takes the same settings from the store: the window at its
// first show, the network master and slave and the render tool at their
// start (TakeStartValues). Once the window, the master and the render tool
// started from depths 5, 5 and 12 and 7, 20 and 20 frames a second.
TEST_F(StoredSettings, EveryProgramTakesTheSameStoredSettings)
{
    struct Stored
    {
        const char* name;
        int32_t value;
    };
    const Stored stored[] = {{"MaxPathDepth", 5},
                             {"AVI_FPS", 7},
                             {"MinSamples", 3},
                             {"AVIQuality", 44},
                             {"UseSceneLinearPaths", 1}};
    for (const Stored& v : stored)
        RegWriteInteger(v.name, v.value);
    auto values = [&] {
        const TDocument& d = doc;
        return std::vector<int32_t>{d.Settings.MaxPathDepth, d.Settings.FramesPerSec,
                                    d.Settings.SamplesPerFrame, d.Settings.VideoQuality,
                                    d.Scene.SceneLinearPaths ? 1 : 0};
    };
    const std::vector<int32_t> expected = {5, 7, 3, 44, 1};
    // without the window
    ResetRenderSettings(doc);
    doc.Scene.SceneLinearPaths = false;
    TakeStartValues(doc);
    EXPECT_EQ(values(), expected);
    SetRegistryReadsOnly(false); // the window's store
    // the window: made, then shown
    ResetRenderSettings(doc);
    doc.Scene.SceneLinearPaths = false;
    FormCreateValues(doc);
    ReadShowOptions(doc, true, true);
    EXPECT_EQ(values(), expected);
    // each of them is a model setting the store keeps
    ASSERT_EQ(StoredSettingNames().size(), std::size(stored));
    for (size_t i = 0; i < std::size(stored); ++i)
        EXPECT_EQ(StoredSettingNames()[i], stored[i].name);
}

// The start reads every value of the rows that the store holds, so that one
// the program reads only later (the unit an OBJ file is asked in, the
// section cuts' warning, the network's port) is told with the others at the
// start, with why; it stores none of the values missing, and changes none.
TEST_F(StoredSettings, TheStartTellsEveryValueItCannotTake)
{
    CheckStoredValues();
    EXPECT_TRUE(RegValueNames("").empty());
    std::vector<std::string> expected;
    for (const TStoredRow& row : StoredRows()) {
        const std::string name(row.name);
        if (row.type == TSettingType::Text) {
            RegWriteInteger(name, 7);
            expected.push_back("\"" + name + "\"=dword:00000007 (stored as a whole number, not as text)");
        } else {
            RegWriteString(name, "not one");
            expected.push_back("\"" + name + "\"=\"not one\" (not a " +
                               (row.type == TSettingType::Truth    ? "truth value"
                                : row.type == TSettingType::Number ? "number"
                                                                   : "whole number") +
                               ")");
        }
    }
    const std::string file = test_support::ReadAll(RegistryFilePath());
    CheckStoredValues();
    EXPECT_EQ(TakeSettingsStoreProblems(), expected);
    EXPECT_EQ(test_support::ReadAll(RegistryFilePath()), file);
}

// What the user stored stays, in every program: the render tool and the
// network peers (TakeStartValues) and the window (its first show) take the
// first value of a name that its row takes, tell every other with why, and
// leave every line of it as it stands; the programs without a window write
// nothing at all. Once a render wrote the start values over "MaxPathDepth"
// = 99, "AVI_FPS" = "abc" and "MinSamples" = "0x10" without a word, and the
// window said "AVIQuality" = "9" was given already and used the default
// after a refused "ab".
TEST_F(StoredSettings, EveryProgramLeavesWhatTheUserStored)
{
    const std::string user = "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n"
                             "\"MaxPathDepth\"=dword:00000063\n\"AVI_FPS\"=\"abc\"\n\"MinSamples\"=\"0x10\"\n"
                             "\"AVIQuality\"=\"ab\"\n\"AVIQuality\"=\"9\"\n";
    const std::vector<std::string> toldLines = {
        "\"MaxPathDepth\"=dword:00000063 (outside 0 to 12)", "\"AVI_FPS\"=\"abc\" (not a whole number)",
        "\"MinSamples\"=\"0x10\" (not a whole number)", "\"AVIQuality\"=\"ab\" (not a whole number)"};
    auto& window = dynamic_cast<THeadlessMainWindow&>(MainWindow());
    auto start = [&](const std::function<void()>& program) -> std::string {
        test_support::WriteAll(RegistryFilePath(), user);
        ResetSettingsStoreProblems(); // a program of its own
        window.Clear();
        ResetRenderSettings(doc);
        program();
        EXPECT_EQ(doc.Settings.MaxPathDepth, SettingNumber(*SettingStartValue(SettingRow("MaxPathDepth"))));
        EXPECT_EQ(doc.Settings.FramesPerSec, SettingNumber(*SettingStartValue(SettingRow("FramesPerSec"))));
        EXPECT_EQ(doc.Settings.VideoQuality, 9);
        const std::vector<std::string> dialogs = window.Snapshot().dialogs;
        EXPECT_EQ(dialogs.size(), 1u);
        if (dialogs.empty()) return {};
        for (const std::string& line : toldLines)
            EXPECT_NE(dialogs[0].find("\r\n" + line), std::string::npos) << line << " in " << dialogs[0];
        EXPECT_EQ(dialogs[0].find("given already"), std::string::npos) << dialogs[0];
        return test_support::ReadAll(RegistryFilePath());
    };
    {
        SCOPED_TRACE("without a window");
        EXPECT_EQ(start([&] { TakeStartValues(doc); }), user);
        SetRegistryReadsOnly(false);
    }
    {
        SCOPED_TRACE("the window");
        const std::string after = start([&] {
            FormCreateValues(doc);
            ReadShowOptions(doc, true, true);
        });
        // every line the user wrote as it was (the window stores the
        // defaults of values that are not there)
        const std::string lines = user.substr(user.find('['));
        EXPECT_NE(after.find(lines), std::string::npos) << after;
    }
}

// A write to a store that cannot be written keeps what it had, never
// throws, and the names no row has are the program's faults, not the
// user's.
TEST_F(StoredSettings, AStoreThatCannotBeWrittenLosesNothingAndThrowsNot)
{
    ASSERT_TRUE(WriteStored("AutoSaveInterval", int32_t(600)));
    // a folder where no file can be made (its owner's rights do not bind
    // the superuser)
    if (::geteuid() != 0) {
        ::chmod(dir_.Path().c_str(), 0500);
        EXPECT_FALSE(WriteStored("AutoSaveInterval", int32_t(1200)));
        EXPECT_FALSE(WriteStoredSetting(doc, "MaxPathDepth"));
        ::chmod(dir_.Path().c_str(), 0700);
    }
    EXPECT_EQ(ReadStoredWhole("AutoSaveInterval"), 600);
    EXPECT_THROW(WriteStored("NoSuchValue", true), std::logic_error);
    EXPECT_THROW(ReadStoredTruth("MoveActiveToTop"), std::logic_error); // its default is the moment's
}

} // namespace
} // namespace cx
