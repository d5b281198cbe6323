// The one load of a model (control/ModelLoad.h): what the program takes of
// the model file, the settings file's question, and that a value a settings
// file gives is the value used and saved, or told, and that save, load, save
// gives the same file for every key at every odd value.
#include "control/ModelLoad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "control/Document.h"
#include "control/FileUi.h"
#include "control/HeadlessWindow.h"
#include "control/ModelSettings.h"
#include "control/WindowPorts.h"
#include "formats/SettingsFile.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/ModelUnit.h"
#include "scene/SettingsTable.h"
#include "tests/common/BadSettingValues.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "text/Decimal.h"

using namespace cx;

namespace {

// A load of the model alone, as a program that finds no settings file.
TModelLoadRequest ModelAlone(const std::string& path)
{
    TModelLoadRequest r;
    r.Model = path;
    return r;
}

const char* const Face = "f 0/0/0 0/1/0 0/0/1 0/0/1 1/0/0 0/1/0 0/0/1 0/0/1 0/0/1 0/1/0 0/0/1 0/0/1 1/0\n";

std::string Model(const std::string& comments)
{
    return "[Candelorix v4.00+]\n" + comments + Face +
           "[Material Begin]\n  Name m\n  Kd 0.5 0.5 0.5\n[end]\n!EOF\n";
}

struct ProgramModelLoad : test_support::TDocumentTest
{
    test_support::TProcessStateScope processState_{doc};
    test_support::TTestFolder folder_{"cx-program-load"};
};

} // namespace

TEST_F(ProgramModelLoad, TakesTheUnitCameraAndViewStepsOfTheFile)
{
    const std::string path = folder_ / "house.cmz";
    test_support::WriteAll(path, Model("# File units = inches to meters\n# view width = 800\n"
                                       "# view height = 600\n# Camera FOV = 42.5\n"
                                       "# Camera eye = x:1 y:2 z:3\n# Camera dir = x:0 y:1 z:0\n"
                                       "# Export Resolution = 50\n"));
    doc.State.ZoomExtentsOnLoad = true;
    const TModelLoadResult r = LoadModelSequence(doc, ModelAlone(path));
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(doc.ModelUnit.load(), muMeter);
    EXPECT_FLOAT_EQ(doc.Camera.FOV, 42.5f);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.x, 1);
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.y, 3); // the file's z is the scene's y
    EXPECT_FLOAT_EQ(doc.Camera.CameraOrigin.z, -2);
    EXPECT_EQ(doc.Camera.CameraDirection, (TVec3{0, 0, 0, 0}));
    EXPECT_FALSE(doc.State.ZoomExtentsOnLoad); // the file gave the camera
    const auto window = HeadlessMainWindow().Snapshot();
    EXPECT_EQ(window.softwareViewWidth, 800);
    EXPECT_EQ(window.softwareViewHeight, 600);
    EXPECT_EQ(window.releaseGLModelData, 1); // the preview let go of the model first
    EXPECT_EQ(window.unitsMenuEnabled, 1);
    EXPECT_EQ(HeadlessWorkerReports().Snapshot().viewSizes, std::vector<int32_t>{50});
    EXPECT_EQ(doc.Scene.ModelFile, path);
}

// The field of view alone leaves the camera to be zoomed to the model (a
// second line of it is refused: the first holds).
TEST_F(ProgramModelLoad, AFieldOfViewAloneLeavesTheCameraToTheModel)
{
    const std::string path = folder_ / "fov.cmz";
    test_support::WriteAll(path, Model("# Camera FOV = 60\n# Camera FOV = 20\n"));
    doc.State.ZoomExtentsOnLoad = true;
    ASSERT_EQ(LoadModelSequence(doc, ModelAlone(path)).Error, "");
    EXPECT_FLOAT_EQ(doc.Camera.FOV, 60);
    EXPECT_TRUE(doc.State.ZoomExtentsOnLoad);
}

// A reading that fails takes nothing: the unit stays; its messages are
// told, its error is left to the caller.
TEST_F(ProgramModelLoad, AFailedReadingTakesNothingAndItsMessagesAreTold)
{
    const std::string path = folder_ / "cut.cmz";
    test_support::WriteAll(path, "[Candelorix v4.00+]\n# units = meters\n# Latitude = 1e300\n" +
                                     std::string(Face)); // no end line: the export did not finish
    doc.ModelUnit = muFeet;
    const TModelLoadResult r = LoadModelSequence(doc, ModelAlone(path));
    EXPECT_NE(r.Error.find("ends early"), std::string::npos) << r.Error;
    EXPECT_EQ(doc.ModelUnit.load(), muFeet);
    const auto messages = HeadlessWorkerReports().Snapshot().messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("# Latitude = 1e300"), std::string::npos) << messages[0];
}

// The window asks which parts to take of a settings file older than the
// model; nothing taken is as no file.
TEST_F(ProgramModelLoad, TheWindowAsksWhenTheSettingsAreOlder)
{
    const std::string model = folder_ / "m.cmz", settings = folder_ / "m.cfg";
    test_support::WriteAll(model, Model(""));
    test_support::WriteAll(settings, "Gamma = 1.6\r\n");
    std::filesystem::last_write_time(settings,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    auto& ui = HeadlessFileUi();
    TModelLoadRequest r = ModelAlone(model);
    r.Settings = settings;
    r.AskWhenOlder = true;
    ui.optionsAnswer.Choice = TLoadSettingOptions::LoadNothing;
    ASSERT_EQ(LoadModelSequence(doc, r).Error, "");
    ASSERT_EQ(ui.Count("options"), 1);
    EXPECT_EQ(ui.Last("options")->selected, 1);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 2.2f);
    ui.optionsAnswer.Choice = TLoadSettingOptions::LoadAll;
    ASSERT_EQ(LoadModelSequence(doc, r).Error, "");
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.6f);
    // a newer settings file is loaded without asking
    std::filesystem::last_write_time(settings,
                                     std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
    ASSERT_EQ(LoadModelSequence(doc, r).Error, "");
    EXPECT_EQ(ui.Count("options"), 2);
}

namespace {

using TSavedLines = std::vector<std::string>;

std::string OddNumber(double v)
{
    char b[64];
    std::snprintf(b, sizeof b, "%.9g", v);
    return b;
}

// The odd values of a row a hand-made file may hold: its range's ends and
// just beyond them, what its type cannot take (BadValues), and the spellings
// of a number a person types: a leading '+', a decimal comma, blanks, an
// empty value, no number, infinities.
std::vector<std::string> OddValues(const TSettingRow& row)
{
    std::vector<std::string> v = test_support::BadValues(row.type, row.min, row.max, row.flags & sfNameSet);
    const std::string lo = OddNumber(row.min), hi = OddNumber(row.max);
    for (const std::string& s : {lo, hi, std::string("+1"), std::string(" 1 "), std::string("1,5"),
                                 std::string("-0"), std::string("0"), std::string("  "), std::string("-1"),
                                 std::string("TRUE"), std::string("nan"), std::string("-inf")})
        v.push_back(s);
    switch (row.type) {
    case TSettingType::Colour:
    case TSettingType::Point: {
        const char* n = row.type == TSettingType::Colour ? "rgb" : "xyz";
        auto three = [&](const std::string& a, const std::string& b, const std::string& c) {
            return std::string(1, n[0]) + ":" + a + " " + n[1] + ":" + b + " " + n[2] + ":" + c;
        };
        for (const std::string& s : {three(lo, hi, "0"), three("+1", "0,5", "-0"), three("1e39", "0", "0"),
                                     three("inf", "0", "0"), three("0.25", "0.5", "0.75")})
            v.push_back(s);
        break;
    }
    case TSettingType::Enumeration:
        for (const char* s : {"Sun+Sky", "sky+SUN", "Amb+AmbInt", "DI", "spherical", "0", "3"})
            v.push_back(s);
        break;
    case TSettingType::Text:
        for (const char* s : {"none.png", "a = b", "/no/such/folder/", " "})
            v.push_back(s);
        break;
    default:
        break;
    }
    return v;
}

// The value a row holds once set to `v` (the text form of a set of names
// in its order, say): what a save of it writes.
TSettingValue HeldValue(const TSettingRow& row, const TSettingValue& v)
{
    const auto scratch = MakeDocument();
    TSettingsDocument parts = scratch->SettingsParts();
    row.set(parts, v);
    return row.get(parts);
}

struct SettingsRoundTrip : ProgramModelLoad
{
    // The model loaded as the render tool loads it, with `settings` beside
    // it; its settings as the program saves them, and what it told.
    TSavedLines Load(const TSavedLines& settings, std::string* told = nullptr)
    {
        if (settings.empty())
            std::filesystem::remove(cfg_);
        else
            test_support::WriteAll(cfg_, JoinSettingsLines(settings));
        HeadlessWorkerReports().Clear();
        HeadlessMainWindow().Clear();
        const TModelLoadResult r = LoadModelToRender(doc, model_);
        EXPECT_EQ(r.Error, "");
        TSavedLines saved;
        SaveModelSettings(doc, saved);
        if (told) {
            told->clear();
            for (const std::string& m : HeadlessWorkerReports().Snapshot().messages)
                *told += m + "\n";
            for (const std::string& m : HeadlessMainWindow().Snapshot().dialogs)
                *told += m + "\n";
        }
        return saved;
    }
    // Save, load, save: the same file (told by the lines that differ).
    static void ExpectAlike(const TSavedLines& twice, const TSavedLines& once)
    {
        if (twice == once) return;
        std::string differ;
        for (size_t i = 0; i < std::max(once.size(), twice.size()); ++i) {
            const std::string a = i < once.size() ? once[i] : "(none)",
                              b = i < twice.size() ? twice[i] : "(none)";
            if (a != b) differ += "\n  " + a + "  ->  " + b;
        }
        ADD_FAILURE() << "saved, loaded and saved again differs:" << differ;
    }
    void ExpectSavedBackAlike(const TSavedLines& file)
    {
        const TSavedLines once = Load(file);
        ExpectAlike(Load(once), once);
    }
    void SetUp() override
    {
        // a face of a hundredth of an inch: the grass a file asks for over
        // it stays small, whatever its density
        test_support::WriteAll(model_, "[Candelorix v4.00+]\n# Camera eye = x:-300 y:-420 z:200\n"
                                       "# Camera dir = x:310 y:420 z:-140\n# Latitude = 51.5\n# Month = 6\n"
                                       "# Hour = 15\nf 0/0/0 0/1/0 0/0/1 0/0/1 0.01/0/0 0/1/0 0/0/1 0/0/1 "
                                       "0/0/0.01 0/1/0 0/0/1 0/0/1 1/0\n"
                                       "[Material Begin]\n  Name m\n  Kd 0.5 0.5 0.5\n[end]\n!EOF\n");
    }
    const std::string model_ = folder_ / "m.cmz";
    const std::string cfg_ = folder_ / "m.cfg";
};

} // namespace

// Every key of the settings file at every odd value, alone in its file: a
// value the row takes is the value used and saved, or the load tells the
// line with why (a value it works out, the year); and the file the load
// saves loads and saves again the same, to the byte.
TEST_F(SettingsRoundTrip, EveryKeyAtEveryOddValueIsUsedOrToldAndSavesBackAlike)
{
    size_t tried = 0, taken = 0;
    for (const TSettingRow& row : SettingRows()) {
        for (const std::string& value : OddValues(row)) {
            const std::string line = std::string(row.key) + " = " + value;
            SCOPED_TRACE(line);
            std::string told;
            const TSavedLines once = Load({line}, &told);
            ExpectAlike(Load(once), once);
            ++tried;
            std::string why;
            const std::optional<TSettingValue> v = TakeSettingValue(row, value, why);
            if (!v || !row.get || (row.flags & sfNotRead)) continue;
            ++taken;
            const TSettingsDocument parts = doc.SettingsParts();
            const bool written = !row.written || row.written(parts);
            const bool saved =
                std::find(once.begin(), once.end(), SettingLine(row, HeldValue(row, *v))) != once.end();
            const bool toldIt = told.find(QuotedStart(line)) != std::string::npos;
            EXPECT_TRUE(saved || toldIt || !written) << "neither used as read nor told:\n" << told;
        }
    }
    EXPECT_GT(taken, 100u);
    EXPECT_GT(tried, taken);
}

// Every key at once at one odd value, in a file that holds a material's
// block and a saved view too: the file the load saves saves back the same.
TEST_F(SettingsRoundTrip, AFileOfEveryKeyAtOneOddValueSavesBackAlike)
{
    std::vector<std::string> values;
    for (const TSettingRow& row : SettingRows())
        for (const std::string& v : OddValues(row))
            if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    for (const std::string& value : values) {
        TSavedLines file;
        for (const TSettingRow& row : SettingRows())
            file.push_back(std::string(row.key) + " = " + value);
        for (const TViewPartRow& part : ViewPartRows())
            file.push_back("Scene 1 " + std::string(part.part) + " = " + value);
        file.push_back("[MATERIAL=BEGIN]");
        file.push_back("Name = m");
        for (const TMaterialRow& row : MaterialRows())
            file.push_back(std::string(row.key) + " = " + value);
        file.push_back("[MATERIAL=END]");
        SCOPED_TRACE("every key = " + value);
        ExpectSavedBackAlike(file);
    }
}
