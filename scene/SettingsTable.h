// The settings a user makes for a model, each described once: its key in the
// model settings file, its type, the range it takes (or the names of an
// enumeration), its unit and caption, and where its value lives. Its start
// value is the one its settings struct declares (scene/Global.h,
// scene/CameraState.h, scene/SunState.h, scene/Scene.h).
//
// The model settings file's reader and writer, the settings beside render
// data, the settings comments of the model file, the settings store's reads
// of the same settings, the settings frames' sliders and the start values a
// program takes are all made from these rows. A value a row cannot take (not
// of its type, not one of its names, outside its range) is refused by one
// rule, TakeSettingValue: the setting keeps its value and the reader tells
// the line with the others it refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "maths/XKTVectors.h"
#include "scene/ModelUnit.h"

namespace cx {

struct TRenderSettings;
struct TCameraState;
struct TSunState;
struct TScene;
class TMaterial;
struct TSkpScene;

enum class TSettingType : uint8_t {
    Whole,       // a whole number of 32 bits
    Number,      // a finite number, '.' or ',' as its decimal separator
    Truth,       // a number (true when not 0), or true or false
    Colour,      // "r:.. g:.. b:.."
    Point,       // "x:.. y:.. z:.."
    Enumeration, // a whole number naming one of its names (or, for a set, names joined by "+")
    Text,        // any text of one line
};

// A value as the rows move it: whole numbers and enumerations as int32_t,
// numbers as double (a single setting's value is that single exactly), sets
// of names as their text.
using TSettingValue = std::variant<bool, int32_t, double, TVec3, std::string>;

// The parts of a document (scene/Document.h) the settings live in.
struct TSettingsDocument
{
    TRenderSettings& Render;
    TCameraState& Camera;
    TSunState& Sun;
    TScene& Scene;
    std::atomic<TModelUnit>& Unit;
    uint32_t& GrassSeed;
};

// The groups a load of the file can leave out (the boxes of the
// load-settings options dialog); 0 outside a load.
enum : int32_t {
    skipMaterials = 1,
    skipCamera = 2,
    skipScenes = 4,
    skipViewport = 8,
    skipSectionCuts = 16,
    skipWindow = 32,
};

enum TSettingFlags : uint32_t {
    sfNotRead = 1,          // written, never read back (derived from another key)
    sfNotWritten = 2,       // read only
    sfDouble = 4,           // a number held in double precision
    sfSunUpdate = 8,        // the sun is computed again once it is read
    sfNoAuto = 16,          // read from a file, the model keeps its light channels
    sfDirectSunAngles = 32, // read from a file, the sun's angles stand as given
    sfFieldOfView = 64,     // read from a file, the lens follows it
    sfNameSet = 128,        // an enumeration of names joined by "+"
    sfNameWord = 256,       // an enumeration named by one of its names (a word, not a number)
};

struct TSettingRow
{
    std::string_view key;
    TSettingType type = TSettingType::Text;
    // Whole numbers and numbers: the range, both ends taken; colours and
    // points: the range of each component; enumerations: 0 .. names - 1.
    double min = 0, max = 0;
    std::span<const std::string_view> names;
    // Whole numbers: the only values taken within the range, where not all are.
    std::span<const int32_t> values;
    uint32_t flags = 0;
    int32_t skipGroup = 0; // the load dialog's group that leaves it out
    // The held value is the file's times this (a distance held in inches,
    // written in feet).
    double fileScale = 1;
    const char* unit = "";
    const char* caption = "";
    // Where the value lives; none for a value of the program's window.
    TSettingValue (*get)(const TSettingsDocument&) = nullptr;
    void (*set)(TSettingsDocument&, const TSettingValue&) = nullptr;
    // The writer writes the line only when this holds (none: always).
    bool (*written)(const TSettingsDocument&) = nullptr;
    // A value every load of the file gives the setting before it reads it,
    // and why it differs from the start value.
    std::optional<TSettingValue> loadValue;
    const char* loadWhy = "";
    // The slider that edits it, where it offers less than the setting takes
    // or restores another value than the start value on a double click.
    std::optional<double> sliderMin, sliderMax, sliderDefault;
    const char* sliderWhy = "";
    // The slider shows the value less this (the sun's azimuth from the
    // south); its range and default are in its own terms.
    double sliderOffset = 0;
};

// A colour's channel: a display value, 0 to 1 for a colour a user picks; the
// sky's own colours run above 1 in a bright sky, never near this.
inline constexpr double MaxColourChannel = 1000;
// A window's place and size on the display: X11 holds them in 16 bits.
inline constexpr int32_t MinWindowCoordinate = -32768;
inline constexpr int32_t MaxWindowCoordinate = 32767;

// Every setting of the model settings file, in the order the writer writes
// them.
std::span<const TSettingRow> SettingRows();
// The row of a key (compared without regard to ASCII case); none when no
// row has it.
const TSettingRow* FindSettingRow(std::string_view key);
// The same, for a key the table has (throws std::logic_error otherwise).
const TSettingRow& SettingRow(std::string_view key);

// The forms a setting's text comes in besides the settings file's own.
enum class TTextForm : uint8_t {
    File,      // as the settings file writes it
    Colour255, // a colour of 0 to 255 a channel, "r:.. g:.. b:.." (the model file's comments)
    Part,      // one number of a colour or a point; a length (unit "in") in the given model unit
};

// The one rule: the text as the row's value, or none with `why` saying what
// is wrong with it ("not a whole number", "outside 1 to 12", ...). The value
// it gives is the value it checked: a reader keeps it as it stands. A
// number's range holds in the row's own precision (a single's ends as
// singles), so that every value a writer writes of it reads back.
std::optional<TSettingValue> TakeSettingValue(const TSettingRow& row, std::string_view text,
                                              std::string& why);
std::optional<TSettingValue> TakeSettingValue(const TSettingRow& row, std::string_view text, TTextForm form,
                                              TModelUnit unit, std::string& why);
// The range half of the rule, for a value the program made (a slider's, a
// computed one): whether it lies within the row's range, a number and each
// part of a colour or point finite; `why` as TakeSettingValue says it.
bool SettingValueInRange(const TSettingRow& row, const TSettingValue& value, std::string& why);

// --- values typed into a field --------------------------------------------------------
// A field where the user types a number (a slider's edit, a dialog's box),
// in its own terms: the type of the setting it shows and its range.
struct TTypedField
{
    TSettingType type = TSettingType::Number; // Whole or Number
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
    // A length shown in `unit`: a unit after the number ("2ft", "30 cm",
    // "12\"", "1 m") gives it in that unit instead, converted to `unit`.
    bool length = false;
    TModelUnit unit = muInch;
};
// The one rule of a typed number, the same in every field: the text by the
// grammar of the field's type (a whole number; or a number with the
// system's decimal separator as its point, and the other of '.' and ',' as
// well unless the system groups thousands with it, text/ValueText.h
// TypedSingleText: "2,5" is 2.5 under a decimal comma and under a point
// without grouping, "1,000" under a point grouped by commas is refused), the
// unit typed converted, within the field's range (its ends as singles).
// None with why ("not a number", "outside 0.01 to 10"), for the field to
// tell where it was typed.
std::optional<double> TakeTypedValue(const TTypedField& field, std::string_view text, std::string& why);
// The range half of it for a number the field made otherwise (a month's
// name, an hour of the 12-hour clock).
bool TypedValueInRange(const TTypedField& field, double value, std::string& why);

// The lines of `source` a reader refused (their starts, each with why) as
// one message; empty for none.
std::string RefusedLinesText(const std::string& source, const std::vector<std::string>& lines);

// A key given twice in one file (or block, or paste): the first line whose
// value the rule takes holds, and a later one is refused and told. A reader
// keeps one of these for each scope of its keys.
class TKeysTaken
{
  public:
    // False, with why, when the key took a value before; `line` numbers the
    // lines from 1 in messages (0: none to name).
    bool Repeated(std::string_view key, std::string& why) const;
    void Take(std::string_view key, size_t line);

  private:
    std::vector<std::pair<std::string, size_t>> taken_;
};
// The value as the file holds it (numbers with the system decimal
// separator), and the whole line "Key = value".
std::string SettingValueText(const TSettingRow& row, const TSettingValue& value);
std::string SettingLine(const TSettingRow& row, const TSettingValue& value);

// The start value of a setting (what its struct declares); none for a value
// of the window.
std::optional<TSettingValue> SettingStartValue(const TSettingRow& row);
// The value a slider of it restores (within its range), and its range, in
// the slider's terms (the value less sliderOffset).
double SliderDefault(const TSettingRow& row);
double SliderMin(const TSettingRow& row);
double SliderMax(const TSettingRow& row);

// The multiplier of an intensity: 1 / (1 - I / 10) up to 0, I / 10 + 1 above.
float IntensityMultOf(float intensity);

// Values as numbers, for sliders and callers of one type.
double SettingNumber(const TSettingValue& value);

// --- the light channels' text ("Amb+Sun+DI") -----------------------------------------
std::string IlluminationText(const TRenderSettings& render);
// Sets the channels, the ambient mode and the direct light of a text the
// Lighting row took.
void SetIlluminationText(TRenderSettings& render, std::string_view text);

// --- saved views ("Scene N part = value") ------------------------------------------------
// One part of a saved view: its name in the key, and how its value is read:
// by the rule of the setting it is a view's own of ("camera fov" is "FOV"),
// with that row's type and range.
struct TViewPartRow
{
    std::string_view part;       // "name", "camera eye", ...: lower case, single blanks
    std::string_view settingKey; // the setting's row; empty for the name (any text)
    TSettingType type;
    double min, max;
    bool clearsSunOfNew; // a view this line makes has no sun of its own
};
std::span<const TViewPartRow> ViewPartRows();
const TViewPartRow* FindViewPartRow(std::string_view part);
// The one rule for a part of a view: the text as the part's value.
std::optional<TSettingValue> TakeViewPartValue(const TViewPartRow& part, std::string_view text,
                                               std::string& why);
// The views a file may number: 1 to this.
inline constexpr int32_t MaxViewNumber = 10000;
// A view's key, "scene N part" (any letter case and blanks): its number and
// its part, or none with why ("views are numbered 1 to 10000", "no part of a
// view").
struct TViewKey
{
    int32_t number;
    const TViewPartRow* part;
};
std::optional<TViewKey> TakeViewKey(std::string_view key, std::string& why);
// The parts of a view's "Shadow" value, in their order, with the setting
// whose rule each follows ("yr" follows "Year").
struct TShadowPart
{
    std::string_view label;
    std::string_view settingKey;
};
std::span<const TShadowPart> ShadowParts();
// The texts of a "Shadow" value's parts in their order ("yr:2014 mt:6 ...",
// blanks between); none, with why, when a label is missing or out of its
// place, or more follows the last.
std::optional<std::vector<std::string_view>> SplitShadowValue(std::string_view text, std::string& why);
// One part of a "Shadow" value by the rule of its setting ("dst", a truth
// value, is written as the whole number 0 or 1); `why` says what is wrong
// with it ("its lat is outside -90 to 90").
std::optional<TSettingValue> TakeShadowPart(const TShadowPart& part, std::string_view text, std::string& why);
// Puts a part's value into its field of the view.
void SetShadowPart(TSkpScene& view, const TShadowPart& part, const TSettingValue& value);

// --- material fields ------------------------------------------------------------------
// A field of a material as the model settings file's material blocks and
// the material definition files hold it.
enum class TMaterialScale : uint8_t {
    None,
    ScaledInDefinition, // the definition file holds kFilePowerScale times the value
    ScaledInBoth,       // both files hold kFilePowerScale times the value
    Length,             // held in the model unit, written in inches
    Density,            // held per square model unit, written per square foot
};
struct TMaterialRow
{
    std::string_view key;           // in the model settings file's blocks
    std::string_view definitionKey; // in a material definition file (empty: none)
    TSettingType type = TSettingType::Text;
    double min = 0, max = 0; // of the value as held
    TMaterialScale scale = TMaterialScale::None;
    bool grass = false; // a field of the grass settings
    TSettingValue (*get)(const TMaterial&) = nullptr;
    // Sets the field; a grass field of a material without grass settings
    // makes them first, their lengths in `unit` (the model's).
    void (*set)(TMaterial&, const TSettingValue&, TModelUnit unit) = nullptr;
    // The value a new material (or new grass settings) starts with, as held
    // in a model measured in inches, where it is not what the struct
    // declares.
    std::optional<double> start;
    // The slider of the material frames that edits it: its caption, the
    // factor from the value held to the value shown (a per cent, a tenth),
    // and, in the slider's own terms (lengths in inches), its range and the
    // value a double click restores where they are not the row's range and
    // start value times the factor, with why.
    const char* caption = "";
    double sliderScale = 1;
    std::optional<double> sliderMin, sliderMax, sliderDefault;
    const char* sliderWhy = "";
};
std::span<const TMaterialRow> MaterialRows();
const TMaterialRow* FindMaterialRow(std::string_view key);
const TMaterialRow& MaterialRow(std::string_view key); // throws std::logic_error for no row
const TMaterialRow* FindMaterialDefinitionRow(std::string_view key);
// The start value of a field (lengths in inches).
double MaterialStartValue(const TMaterialRow& row);
// Its slider's range and the value a double click restores, in the slider's
// terms (lengths in inches): always within the row's range times the
// slider's factor, so that a slider never gives a value the row refuses.
double MaterialSliderMin(const TMaterialRow& row);
double MaterialSliderMax(const TMaterialRow& row);
double MaterialSliderDefault(const TMaterialRow& row);
// The forms a material's value comes in.
enum class TMaterialForm : uint8_t {
    SettingsFile, // a block of the model settings file
    Definition,   // a material definition file
    Held,         // the value as held (an MTL line, a model file's block, a name's tag)
    Numbers,      // a colour as three numbers with blanks between ("Kd 1 0.5 0")
    Packed,       // a colour as one whole number 0xBBGGRR ("df")
};
// The one rule for a material's field: the text, in its form, as the value
// held (lengths in `unit`, the model's).
std::optional<TSettingValue> TakeMaterialValue(const TMaterialRow& row, std::string_view text,
                                               TMaterialForm form, TModelUnit unit, std::string& why);
// A value the program made against the field's range.
bool MaterialValueInRange(const TMaterialRow& row, const TSettingValue& held, std::string& why);
// A field's value as the model settings file's blocks hold it (lengths held
// in `unit`, written in inches): the text TakeMaterialValue reads back as
// that value.
std::string MaterialValueText(const TMaterialRow& row, const TSettingValue& held, TModelUnit unit);

} // namespace cx
