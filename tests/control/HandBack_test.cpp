// The hand-back of changed materials, checked in the settings store's file
// as the host's script reads it: keys, value order, types and deletion.
#include "control/HandBack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "control/Document.h"
#include "formats/ModelReader.h"
#include "scene/Material.h"
#include "store/Registry.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;
namespace fs = std::filesystem;

namespace {

// Root section the hand-back writes under; each changed material gets a sub-section named by this
// root plus "\\" and its position 0, 1, 2… among the changed materials.
constexpr const char* kBase = "Software\\Tarnwell Labs\\Candelorix4\\MaterialChanged";

// The store's file as sections of (name, stored form) in file order.
using TSection = std::vector<std::pair<std::string, std::string>>;
// Parses the store's file into sections in file order. A line starting with '[' opens a section
// named by the text between its first and last character. A line starting with '"' is split at the
// first `"=` into the name and the stored form. For example, `"ChangeCount"=dword:00000003` gives
// ("ChangeCount", "dword:00000003"). Values before any section header go under the empty name.
std::map<std::string, TSection> ReadStore()
{
    std::ifstream in(RegistryFilePath(), std::ios::binary);
    std::map<std::string, TSection> out;
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.size() > 1 && line.front() == '[') {
            section = line.substr(1, line.size() - 2);
            // Records a section even if it holds no values, so a written but empty key still shows
            // up in the map.
            out[section];
        } else if (line.size() > 2 && line.front() == '"') {
            size_t close = line.find("\"=");
            out[section].emplace_back(line.substr(1, close - 1), line.substr(close + 2));
        }
    }
    return out;
}

// Builds the stored form expected for a double: "hex:" followed by its 8 bytes, lowest first,
// separated by commas. For example, 2.5 has bits 0x4004000000000000 and gives
// "hex:00,00,00,00,00,00,04,40".
std::string DoubleHex(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    static const char hex[] = "0123456789abcdef";
    std::string s = "hex:";
    for (int i = 0; i < 8; ++i) {
        unsigned b = unsigned(bits >> (8 * i)) & 0xff;
        if (i) s += ',';
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

// After SetUp the two default materials take list items 0 and 1, so item i from 2 on is "mat"
// followed by i - 2. The first test depends on this when item 4 is named "mat2".
class HandBackTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        CreateDefaultMaterials(doc.Scene);
        for (int i = 0; i < 8; ++i)
            doc.Scene.Materials.Add(std::make_unique<TMaterial>("mat" + std::to_string(i)));
        doc.Scene.FileOrigin = "C:\\Users\\demo\\house.skp";
    }
    test_support::TProcessStateScope processState_{doc};
    test_support::TTestFolder config_{"cx-handback"};
};

// Exact order of the values written for a material without grass settings. A grass material gets
// kGrassNames appended after "IsGrass".
const std::vector<std::string> kPlainNames = {"Name",           "Emitting",
                                              "ProjAngle",      "EmitterEnabled",
                                              "EmitterPower",   "EmitterBeamKind",
                                              "EmittingFace",   "EnvMapPower",
                                              "IsEnv",          "IsBgnd",
                                              "IsNormalMap",    "Transparency",
                                              "ColorR",         "ColorG",
                                              "ColorB",         "DiffusedColorR",
                                              "DiffusedColorG", "DiffusedColorB",
                                              "Reflection",     "Refraction",
                                              "Shininess",      "AdditiveShininess",
                                              "Glossiness",     "BumpLevel",
                                              "IsGrass"};
const std::vector<std::string> kGrassNames = {
    "BladeLengthRnd", "BladeLengthMin", "BladeLengthMax", "BaseWidthMin",  "BaseWidthMax", "TiltMin",
    "TiltMax",        "GravityMinX",    "GravityMaxX",    "GravityMinY",   "GravityMaxY",  "GravityMinZ",
    "GravityMaxZ",    "TipCutOff",      "Sections",       "BladesPerSqFt", "GravityPull"};

std::vector<std::string> Names(const TSection& s)
{
    std::vector<std::string> n;
    for (const auto& [name, value] : s)
        n.push_back(name);
    return n;
}

// Returns "(missing)" instead of failing, so an absent value shows up in an EXPECT_EQ message as
// an unequal string.
std::string ValueOf(const TSection& s, const std::string& name)
{
    for (const auto& [n, v] : s)
        if (n == name) return v;
    return "(missing)";
}

} // namespace

// Only items flagged Changed are handed back. They are numbered by their order in the list, not by
// their list index, and the count and the model's origin go into the root section.
TEST_F(HandBackTest, ChangedMaterialsInListOrderWithCountAndOrigin)
{
    // list items 1, 4 and 7 (the back default and two model materials)
    for (int i : {1, 4, 7})
        doc.Scene.Materials[i]->Changed = true;
    EXPECT_TRUE(AnyMaterialChanged(doc));
    EXPECT_EQ(HandBackChangedMaterials(doc), 3);
    auto store = ReadStore();
    // operator[] creates an empty section when the root is missing, so the checks below fail
    // instead of throwing.
    const TSection& top = store[kBase];
    EXPECT_EQ(Names(top), (std::vector<std::string>{"Filename", "ChangeCount"}));
    // The string is stored in quotes with each backslash doubled.
    EXPECT_EQ(ValueOf(top, "Filename"), "\"C:\\\\Users\\\\demo\\\\house.skp\"");
    EXPECT_EQ(ValueOf(top, "ChangeCount"), "dword:00000003");
    EXPECT_EQ(ValueOf(store[std::string(kBase) + "\\0"], "Name"), "\"*Default Back Material*\"");
    EXPECT_EQ(ValueOf(store[std::string(kBase) + "\\1"], "Name"), "\"mat2\"");
    EXPECT_EQ(ValueOf(store[std::string(kBase) + "\\2"], "Name"), "\"mat5\"");
    // Uses count rather than operator[] so the check does not itself create the section.
    EXPECT_EQ(store.count(std::string(kBase) + "\\3"), 0u);
}

TEST_F(HandBackTest, ValueOrderAndTypes)
{
    TScene& scene = doc.Scene;
    TMaterial& plain = *scene.Materials[2];
    plain.Changed = true;
    plain.Emitting = true;
    plain.EmitterPower = 2.5f; // as held, not scaled as in the settings file
    plain.EmitterBeamKind = 2;
    plain.Transparency = 0.1f;
    // a re-tinted texture: the display colour differs from the chosen one
    plain.Color = TVec3{0.9f, 0.1f, 0.1f, 0};
    plain.TrueColor = TVec3{0.25f, 0.5f, 0.75f, 0};

    TMaterial& grass = *scene.Materials[3];
    grass.Changed = true;
    // Grass settings must exist before their fields are set; without them a material writes only
    // kPlainNames.
    CreateGrassSettings(grass, doc.ModelUnit.load());
    grass.GrassSettings->BladeLengthMax = 3.5f; // model units, not converted
    grass.GrassSettings->Sections = 4;
    grass.GrassSettings->GravityPull = true;

    // ASSERT, because the section lookups below assume exactly two sections, \\0 and \\1.
    ASSERT_EQ(HandBackChangedMaterials(doc), 2);
    auto store = ReadStore();
    const TSection& p = store[std::string(kBase) + "\\0"];
    EXPECT_EQ(Names(p), kPlainNames);
    EXPECT_EQ(ValueOf(p, "Emitting"), "dword:00000001");
    EXPECT_EQ(ValueOf(p, "EmitterPower"), DoubleHex(2.5));
    EXPECT_EQ(ValueOf(p, "EmitterBeamKind"), "dword:00000002");
    // Transparency is held as a float and widened to double, so it is compared against
    // double(0.1f), not 0.1.
    EXPECT_EQ(ValueOf(p, "Transparency"), DoubleHex(double(0.1f))); // the single widened
    // The colour values come from TrueColor (0.25, 0.5, 0.75), not from the display Color (0.9,
    // 0.1, 0.1).
    EXPECT_EQ(ValueOf(p, "ColorR"), DoubleHex(0.25));
    EXPECT_EQ(ValueOf(p, "ColorB"), DoubleHex(0.75));
    EXPECT_EQ(ValueOf(p, "IsGrass"), "dword:00000000");

    const TSection& g = store[std::string(kBase) + "\\1"];
    std::vector<std::string> grassOrder = kPlainNames;
    grassOrder.insert(grassOrder.end(), kGrassNames.begin(), kGrassNames.end());
    EXPECT_EQ(Names(g), grassOrder);
    EXPECT_EQ(ValueOf(g, "IsGrass"), "dword:00000001");
    EXPECT_EQ(ValueOf(g, "BladeLengthMax"), DoubleHex(3.5));
    EXPECT_EQ(ValueOf(g, "Sections"), "dword:00000004");
    EXPECT_EQ(ValueOf(g, "GravityPull"), "dword:00000001");
}

// With nothing changed, the whole MaterialChanged tree goes, including sub-sections beyond any
// count, while unrelated values stay. After that, two hand-backs of the same changes must leave
// the file byte for byte the same.
TEST_F(HandBackTest, NothingChangedDeletesTheKeyAndRepeatsAreIdentical)
{
    TScene& scene = doc.Scene;
    // A stray sub-section numbered 9 checks that deletion removes the whole tree, not just
    // sections 0 to count - 1.
    RegWriteInteger("MaterialChanged\\9\\Name", 1); // left over from elsewhere
    RegWriteInteger("MaterialChanged\\ChangeCount", 10);
    RegWriteInteger("Keep", 5);
    EXPECT_FALSE(AnyMaterialChanged(doc));
    EXPECT_EQ(HandBackChangedMaterials(doc), 0);
    auto store = ReadStore();
    for (const auto& [section, values] : store)
        EXPECT_EQ(section.find("MaterialChanged"), std::string::npos) << section;

    scene.Materials[5]->Changed = true;
    scene.Materials[6]->Changed = true;
    HandBackChangedMaterials(doc);
    auto text = [] {
        std::ifstream in(RegistryFilePath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    };
    const std::string first = text();
    HandBackChangedMaterials(doc);
    EXPECT_EQ(text(), first);
    EXPECT_EQ(RegReadInteger("Keep", 0), 5);
}

TEST_F(HandBackTest, BatchIsOneOperationOfTheStore)
{
    // a store that cannot be written takes nothing of the batch
    doc.Scene.Materials[2]->Changed = true;
    ::setenv("CANDELORIX_CONFIG_DIR", "/proc/cx-no-such-folder", 1);
    // A config folder under /proc cannot be created, so committing the batch throws
    // ERegistryError. The test then points the store back at the fixture's folder.
    EXPECT_THROW(HandBackChangedMaterials(doc), ERegistryError);
    ::setenv("CANDELORIX_CONFIG_DIR", config_.Path().c_str(), 1);

    // the batch applies its changes in order: a delete after writes removes them
    TRegistryBatch b;
    // Write, delete the tree, write again: after Commit only B remains, showing the steps apply in
    // the order they were queued.
    b.WriteInteger("Net\\A", 1);
    b.DeleteKeyTree("Net");
    b.WriteString("Net\\B", "x");
    b.Commit();
    // Commit leaves the batch empty.
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(RegValueNames("Net"), std::vector<std::string>{"B"});
}
