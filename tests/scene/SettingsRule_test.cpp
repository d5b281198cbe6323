// The settings' one rule (scene/SettingsTable.h), tried from its table: every
// value a writer or an editor can give a row reads back as itself, the value
// the rule gives is the value it checked, and no slider offers what its row
// refuses.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "scene/SettingsTable.h"
#include "tests/common/RoundTripValues.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"

using namespace cx;
using cx::test_support::Bits;

namespace {

bool SingleRow(const TSettingRow& row)
{
    return !(row.flags & sfDouble);
}

// A value as its bits, to compare to the last bit.
std::string Shown(const TSettingValue& v)
{
    if (const auto* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    if (const auto* i = std::get_if<int32_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) return Bits(*d);
    if (const auto* p = std::get_if<TVec3>(&v)) return Bits(*p);
    return std::get<std::string>(v);
}

// The numbers a writer or an editor can give a row: its range's ends in the
// row's own type, its start value, its slider's ends and default, and a few
// between.
std::vector<double> NumbersOf(const TSettingRow& row, bool single)
{
    auto held = [single](double v) { return single ? double(float(v)) : v; };
    const double shown = row.sliderOffset;
    std::vector<double> out = {held(row.min), held(row.max), held(SliderMin(row) + shown),
                               held(SliderMax(row) + shown), held(SliderDefault(row) + shown)};
    if (const std::optional<TSettingValue> start = SettingStartValue(row);
        start && !std::holds_alternative<TVec3>(*start))
        out.push_back(held(SettingNumber(*start)));
    for (double f : {0.25, 0.5, 0.7})
        out.push_back(held(row.min + (row.max - row.min) * f));
    if (std::isfinite(row.max - row.min)) out.push_back(held(row.min + (row.max - row.min) / 3));
    std::erase_if(out, [&](double v) { return !std::isfinite(v) || v < row.min - 1 || v > row.max + 1; });
    return out;
}

std::vector<TSettingValue> ProducibleValues(const TSettingRow& row)
{
    std::vector<TSettingValue> out;
    switch (row.type) {
    case TSettingType::Whole:
    case TSettingType::Enumeration:
        if (row.flags & sfNameSet) break;
        for (double v : NumbersOf(row, false))
            out.push_back(int32_t(std::clamp(std::nearbyint(v), row.min, row.max)));
        break;
    case TSettingType::Number:
        for (double v : NumbersOf(row, SingleRow(row)))
            out.push_back(v);
        break;
    case TSettingType::Colour:
    case TSettingType::Point:
        for (double v : NumbersOf(row, true)) {
            const float f = float(v);
            out.push_back(TVec3{f, float(row.min), float(row.max), 0});
        }
        if (const std::optional<TSettingValue> start = SettingStartValue(row)) out.push_back(*start);
        break;
    case TSettingType::Truth:
        out = {true, false};
        break;
    case TSettingType::Text:
        break;
    }
    return out;
}

// A value of the row's type that it does not take, whatever its range says
// (a plain number for a colour row is a colour of one number in each part).
bool InRange(const TSettingRow& row, double v)
{
    return SingleRow(row) && row.type != TSettingType::Whole && row.type != TSettingType::Enumeration
               ? float(v) >= float(row.min) && float(v) <= float(row.max)
               : v >= row.min && v <= row.max;
}

} // namespace

// Every value a writer or an editor can give a row, written as the settings
// file writes it, reads back by the rule as itself, in either decimal
// separator: the Gamma slider's end (0.01 as a single, just below 0.01 as a
// double) was once written and then refused.
TEST(SettingsRule, EveryValueAWriterMakesReadsBackAsItself)
{
    size_t tried = 0;
    for (const char* separator : {".", ","}) {
        TScopedSeparators scope(separator, separator[0] == '.' ? "," : ".");
        for (const TSettingRow& row : SettingRows())
            for (const TSettingValue& v : ProducibleValues(row)) {
                const std::string text = SettingValueText(row, v);
                SCOPED_TRACE(std::string(row.key) + " = " + text);
                std::string why;
                const std::optional<TSettingValue> back = TakeSettingValue(row, text, why);
                ASSERT_TRUE(back.has_value()) << why;
                EXPECT_EQ(Shown(*back), Shown(v));
                ++tried;
            }
    }
    EXPECT_GT(tried, 500u);
}

// What the rule checks is what it gives: a number with its sign is the same
// number ("Latitude = +5" once passed the check and then stood at 0).
TEST(SettingsRule, TheValueGivenIsTheValueChecked)
{
    size_t tried = 0;
    for (const TSettingRow& row : SettingRows()) {
        if (row.type != TSettingType::Number) continue;
        for (double v : NumbersOf(row, SingleRow(row))) {
            if (!(v > 0) || !InRange(row, v)) continue;
            const std::string text = SettingValueText(row, v);
            SCOPED_TRACE(std::string(row.key) + " = +" + text);
            std::string why;
            const std::optional<TSettingValue> plain = TakeSettingValue(row, text, why);
            const std::optional<TSettingValue> signed_ = TakeSettingValue(row, "+" + text, why);
            ASSERT_TRUE(plain && signed_) << why;
            EXPECT_EQ(Shown(*signed_), Shown(*plain));
            ++tried;
        }
    }
    EXPECT_GT(tried, 100u);
    std::string why;
    EXPECT_EQ(SettingNumber(*TakeSettingValue(SettingRow("Latitude"), "+5", why)), 5.0);
    EXPECT_EQ(SettingNumber(*TakeSettingValue(SettingRow("Longitude"), " +51.4779123456 ", why)),
              51.4779123456);
    EXPECT_EQ(SettingNumber(*TakeSettingValue(SettingRow("Zone"), "+5,5", why)), 5.5);
}

// A slider offers only what its row takes, and restores a value within its
// own ends.
TEST(SettingsRule, EverySliderLiesInsideItsRow)
{
    for (const TSettingRow& row : SettingRows()) {
        SCOPED_TRACE(row.key);
        if (row.type == TSettingType::Text || row.type == TSettingType::Truth || (row.flags & sfNameSet))
            continue;
        EXPECT_TRUE(InRange(row, SliderMin(row) + row.sliderOffset)) << SliderMin(row);
        EXPECT_TRUE(InRange(row, SliderMax(row) + row.sliderOffset)) << SliderMax(row);
        EXPECT_LE(SliderMin(row), SliderDefault(row));
        EXPECT_LE(SliderDefault(row), SliderMax(row));
    }
    for (const TMaterialRow& row : MaterialRows()) {
        SCOPED_TRACE(row.key);
        if (row.type != TSettingType::Number && row.type != TSettingType::Whole) continue;
        EXPECT_GE(float(MaterialSliderMin(row) / row.sliderScale), float(row.min));
        EXPECT_LE(float(MaterialSliderMax(row) / row.sliderScale), float(row.max));
        EXPECT_LE(MaterialSliderMin(row), MaterialSliderDefault(row));
        EXPECT_LE(MaterialSliderDefault(row), MaterialSliderMax(row));
    }
}

// An enumeration's words name one value each.
TEST(SettingsRule, EveryNameNamesOneValue)
{
    for (const TSettingRow& row : SettingRows()) {
        std::set<std::string> seen;
        for (const std::string_view name : row.names)
            EXPECT_TRUE(seen.insert(LowerAscii(name)).second) << row.key << ": \"" << name << "\" twice";
    }
}

// Values no display and no render can hold are refused by their rows: a
// colour's channel is a display value, not 3.4e38; a window's place lies on
// the display's coordinates.
TEST(SettingsRule, ValuesBeyondWhatTheyStandForAreRefused)
{
    struct Case
    {
        const char* key;
        const char* text;
        bool taken;
    };
    const Case cases[] = {
        {"GroundColor", "r:3e38 g:0 b:0", false}, {"FogColor", "r:0 g:0 b:2000", false},
        {"SunColor", "r:1 g:0.5 b:0.25", true},   {"SkyColor", "r:4.5 g:3 b:2", true},
        {"WindowLeft", "-2147483648", false},     {"WindowTop", "40000", false},
        {"WindowWidth", "100000", false},         {"WindowLeft", "-1920", true},
        {"WindowHeight", "1080", true},
    };
    for (const Case& c : cases) {
        std::string why;
        EXPECT_EQ(TakeSettingValue(SettingRow(c.key), c.text, why).has_value(), c.taken)
            << c.key << " = " << c.text;
    }
    for (const TMaterialRow& row : MaterialRows()) {
        if (row.type == TSettingType::Colour) {
            EXPECT_LT(row.max, 1e30) << row.key;
        }
    }
}

// The ends a refusal names are ends the rule takes, as written: a value
// held at another scale than the file's (a distance held in inches, written
// in feet) names them in the file's terms. Once "AmbientDistance = -1" was
// told "outside 0 to 3.4028235E38", which is itself refused.
TEST(SettingsRule, TheEndsARefusalNamesAreTakenAsWritten)
{
    size_t named = 0;
    for (const TSettingRow& row : SettingRows()) {
        if (row.type != TSettingType::Number && row.type != TSettingType::Whole) continue;
        if (!row.names.empty() || !row.values.empty()) continue;
        for (const char* beyond : {"-1e300", "-1e30", "-1", "1e30", "1e300"}) {
            for (const char* separator : {".", ","}) {
                TScopedSeparators seps(separator, "");
                std::string why;
                if (TakeSettingValue(row, beyond, why) || !why.starts_with("outside ")) continue;
                SCOPED_TRACE(std::string(row.key) + " = " + beyond + ": " + why);
                const size_t to = why.find(" to ");
                ASSERT_NE(to, std::string::npos);
                for (const std::string& end : {why.substr(8, to - 8), why.substr(to + 4)}) {
                    std::string endWhy;
                    EXPECT_TRUE(TakeSettingValue(row, end, endWhy)) << end << ": " << endWhy;
                    ++named;
                }
            }
        }
    }
    EXPECT_GT(named, 100u);
    std::string why;
    EXPECT_FALSE(TakeSettingValue(SettingRow("AmbientDistance"), "-1", why));
    EXPECT_EQ(why.find("3.4028235E38"), std::string::npos) << why;
}

// A truth value is a number that is not 0, however small, or a word: once
// "1e-46" and "4.9e-324" read as false, below what a single holds.
TEST(SettingsRule, ATruthValueOfATinyNumberIsTrue)
{
    const std::pair<const char*, bool> cases[] = {{"1e-46", true},    {"4.9e-324", true}, {"-1e-400", true},
                                                  {"0.000001", true}, {"0", false},       {"-0", false},
                                                  {"0e99", false},    {"0.000", false},   {"TRUE", true}};
    for (const auto& [text, truth] : cases) {
        std::string why;
        const std::optional<TSettingValue> v = TakeSettingValue(SettingRow("NoGround"), text, why);
        ASSERT_TRUE(v) << text << ": " << why;
        EXPECT_EQ(std::get<bool>(*v), truth) << text;
    }
}

// A saved view's part takes its setting's rule: a view's field of view has
// the "FOV" key's range (0 has no image plane), not one of its own.
TEST(SettingsRule, AViewsPartsTakeTheirSettingsRule)
{
    struct Case
    {
        const char* part;
        const char* key;
    };
    const Case cases[] = {{"camera fov", "FOV"},
                          {"camera eye", "CameraOrigin"},
                          {"camera dir", "CameraDirection"},
                          {"camera xray", "AutoHideLevel"},
                          {"camera usesectioncuts", "SectionCuts"}};
    const char* texts[] = {"0",           "0.005",         "0.01", "35", "179", "180", "-1",
                           "x:1 y:2 z:3", "x:2e9 y:0 z:0", "true", "21", "abc", ""};
    for (const Case& c : cases)
        for (const char* text : texts) {
            std::string why;
            const std::optional<TSettingValue> part = TakeViewPartValue(*FindViewPartRow(c.part), text, why);
            const std::optional<TSettingValue> setting = TakeSettingValue(SettingRow(c.key), text, why);
            EXPECT_EQ(part.has_value(), setting.has_value()) << c.part << " = " << text;
            if (part && setting) {
                EXPECT_EQ(Shown(*part), Shown(*setting)) << c.part << " = " << text;
            }
        }
}

// The same for every field of a material, as the settings file's blocks
// write it, in every model unit (lengths are held in it, written in
// inches): a transparency, a refraction or a colour that a reader took is
// always one the reader takes again.
TEST(SettingsRule, EveryMaterialValueAWriterMakesReadsBackAsItself)
{
    size_t tried = 0;
    for (int unit = 0; unit < 5; ++unit)
        for (const TMaterialRow& row : MaterialRows()) {
            std::vector<TSettingValue> values;
            const double scale = row.sliderScale;
            std::vector<double> numbers = {row.min,
                                           row.max,
                                           MaterialStartValue(row),
                                           MaterialSliderMin(row) / scale,
                                           MaterialSliderMax(row) / scale,
                                           MaterialSliderDefault(row) / scale,
                                           row.min / 2 + row.max / 2,
                                           row.min + (row.max - row.min) / 3};
            switch (row.type) {
            case TSettingType::Truth:
                values = {true, false};
                break;
            case TSettingType::Whole:
            case TSettingType::Enumeration:
                for (double v : numbers)
                    values.push_back(int32_t(std::clamp(std::nearbyint(v), row.min, row.max)));
                break;
            case TSettingType::Number:
                for (double v : numbers)
                    values.push_back(double(float(v)));
                break;
            case TSettingType::Colour:
                for (double v : numbers)
                    values.push_back(TVec3{float(v), float(row.min), float(row.max), 0});
                break;
            default:
                break;
            }
            for (const TSettingValue& v : values) {
                const std::string text = MaterialValueText(row, v, TModelUnit(unit));
                SCOPED_TRACE(std::string(row.key) + " = " + text + " in unit " + std::to_string(unit));
                std::string why;
                const std::optional<TSettingValue> back =
                    TakeMaterialValue(row, text, TMaterialForm::SettingsFile, TModelUnit(unit), why);
                ASSERT_TRUE(back.has_value()) << why;
                EXPECT_EQ(Shown(*back), Shown(v));
                ++tried;
            }
        }
    EXPECT_GT(tried, 1000u);
}
