/*
 * Defines the table of values the program keeps in the registry between runs. Each row has a name,
 * a type, a range, an optional start value and, for some rows, the model setting it mirrors. Reads
 * check the default against the row before asking the registry helpers; writes check the value and
 * go through a registry batch. The model-setting rows link the store to the document: reading one
 * sets it through its setting row, and writing one converts the setting's value into the store's
 * form. Lookups by name ignore ASCII case and throw on unknown names.
 */
#include "control/StoredSettings.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include "control/Document.h"
#include "scene/Document.h"
#include "store/Registry.h"
#include "text/AsciiText.h"

namespace cx {

namespace {

using ST = TSettingType;

// This is the upper end for whole values that have no narrower range, and a double holds the int32
// maximum exactly.
constexpr double kWholeMax = std::numeric_limits<int32_t>::max();

// A value of the program's own.
TStoredRow Own(std::string_view name, ST type, double min, double max, std::optional<TSettingValue> start)
{
    // An empty setting key marks the row as the program's own, and StoredSettingNames leaves such
    // rows out.
    return TStoredRow{name, {}, type, min, max, std::move(start)};
}
TStoredRow Truth(std::string_view name, std::optional<bool> start)
{
    std::optional<TSettingValue> s;
    if (start) s = *start;
    // Truth rows get the range 0 to 1, though StoredValueFits only tests their type.
    return Own(name, ST::Truth, 0, 1, s);
}
TStoredRow Text(std::string_view name, std::optional<std::string> start)
{
    std::optional<TSettingValue> s;
    if (start) s = *start;
    return Own(name, ST::Text, 0, 0, s);
}
// A model setting's value: its row's type, range and start value.
TStoredRow Setting(std::string_view name, std::string_view settingKey)
{
    const TSettingRow& row = SettingRow(settingKey);
    // Type, range and start come from the model setting's row, so the store and the settings keep
    // the same limits.
    return TStoredRow{name, settingKey, row.type, row.min, row.max, SettingStartValue(row)};
}

std::vector<TStoredRow> MakeStoredRows()
{
    // Rows without a start value need a current value from the caller when read; otherwise
    // DefaultOf throws.
    return {
        // model settings the program keeps from run to run
        Setting("MaxPathDepth", "MaxPathDepth"),
        Setting("AVI_FPS", "FramesPerSec"),
        Setting("MinSamples", "SamplesPerFrame"),
        Setting("AVIQuality", "VideoQuality"),
        Setting("UseSceneLinearPaths", "SceneLinearPaths"),
        // the window and its options
        // on the display's coordinates, as a settings file's window
        Own("MainWinLeft", ST::Whole, MinWindowCoordinate, MaxWindowCoordinate, std::nullopt),
        Own("MainWinTop", ST::Whole, MinWindowCoordinate, MaxWindowCoordinate, std::nullopt),
        Own("MainWinWidth", ST::Whole, 0, MaxWindowCoordinate, std::nullopt),
        Own("MainWinHeight", ST::Whole, 0, MaxWindowCoordinate, std::nullopt),
        Own("MainMenuWidth", ST::Whole, 0, kWholeMax, std::nullopt),
        Truth("MoveActiveToTop", std::nullopt),
        Truth("ShowHint", std::nullopt),
        Truth("UseOpenGL", true),
        Truth("AutoUpdateRenderView", true),
        Truth("AutoStartRender", true),
        Truth("WarnSecCuts", true),
        Own("ModelUnitOBJ", ST::Whole, 0, 4, int32_t(0)),
        // the render data's autosave, in seconds (0: off)
        Own("AutoSaveInterval", ST::Whole, 0, kWholeMax, int32_t(0)),
        Truth("AutoSaveDefault", false),
        // the version check and the material library
        Truth("NoNewVerDlg", false),
        Truth("SkipVerCheck", false),
        Own("LastVersionChecked", ST::Number, 0, std::numeric_limits<float>::max(), std::nullopt),
        Text("VersionFileURL", std::nullopt),
        Text("MaterialServerURL", std::nullopt),
        // network rendering: 0 none, 1 master, 2 slave
        Own("Network\\Mode", ST::Whole, 0, 2, int32_t(0)),
        Own("Network\\Port", ST::Whole, 0, 65535, std::nullopt),
        Text("Network\\PasswordKey", ""),
        Text("Network\\SharedFolder", ""),
        Text("Network\\Hosts", ""),
    };
}

std::string RangeText(const TStoredRow& row)
{
    char b[80];
    // Each end is printed with up to nine significant digits, for example "0 to 65535" for the
    // network port.
    std::snprintf(b, sizeof b, "%.9g to %.9g", row.min, row.max);
    return b;
}

TSettingValue DefaultOf(const TStoredRow& row, const std::optional<TSettingValue>& now)
{
    // The row's start value wins over the caller's current value, which fills in only for rows
    // without one.
    if (row.start) return *row.start;
    if (now) return *now;
    throw std::logic_error("the stored value \"" + std::string(row.name) + "\" has no default");
}

} // namespace

std::span<const TStoredRow> StoredRows()
{
    // Built once on the first call and kept for the process, so the returned span stays valid.
    static const std::vector<TStoredRow> rows = MakeStoredRows();
    return rows;
}

const TStoredRow& StoredRow(std::string_view name)
{
    // Linear search ignoring ASCII case, so "mainwinleft" finds MainWinLeft; the first match wins.
    for (const TStoredRow& row : StoredRows())
        if (SameTextAscii(row.name, name)) return row;
    throw std::logic_error("no stored value \"" + std::string(name) + "\"");
}

bool StoredValueFits(const TStoredRow& row, const TSettingValue& value, std::string& why)
{
    switch (row.type) {
    case ST::Whole:
    case ST::Enumeration: {
        if (!std::holds_alternative<int32_t>(value)) {
            why = "not a whole number";
            return false;
        }
        const int32_t v = std::get<int32_t>(value);
        // Enumeration rows share the whole-number check, and both ends of the range are included.
        if (v >= row.min && v <= row.max) return true;
        why = "outside " + RangeText(row);
        return false;
    }
    case ST::Number: {
        if (!std::holds_alternative<double>(value)) {
            why = "not a number";
            return false;
        }
        // the store keeps a single, widened
        const float v = float(std::get<double>(value));
        if (!std::isfinite(v)) {
            why = "beyond any number it can hold";
            return false;
        }
        if (v >= row.min && v <= row.max) return true;
        why = "outside " + RangeText(row);
        return false;
    }
    case ST::Truth:
        if (std::holds_alternative<bool>(value)) return true;
        why = "not a truth value";
        return false;
    case ST::Text:
        if (std::holds_alternative<std::string>(value)) return true;
        why = "not a text";
        return false;
    default:
        why = "of a type the store does not keep";
        return false;
    }
}

TSettingValue ReadStored(std::string_view name, const std::optional<TSettingValue>& now)
{
    const TStoredRow& row = StoredRow(name);
    // The default is checked against the row before the registry is touched, so a bad table entry
    // or a bad caller value throws a logic error.
    const TSettingValue fallback = DefaultOf(row, now);
    std::string why;
    if (!StoredValueFits(row, fallback, why))
        throw std::logic_error("the default of \"" + std::string(row.name) + "\" is " + why);
    const std::string key(row.name);
    switch (row.type) {
    case ST::Whole:
    case ST::Enumeration:
        return RegReadInteger(key, std::get<int32_t>(fallback), int32_t(row.min), int32_t(row.max));
    case ST::Number:
        return RegReadFloat(key, std::get<double>(fallback), row.min, row.max);
    case ST::Truth:
        return RegReadBool(key, std::get<bool>(fallback));
    default:
        return RegReadString(key, std::get<std::string>(fallback));
    }
}

int32_t ReadStoredWhole(std::string_view name, std::optional<int32_t> now)
{
    // std::get throws bad_variant_access when the named row's type does not yield an int32_t; the
    // other typed readers below work the same way.
    return std::get<int32_t>(ReadStored(name, now ? std::optional<TSettingValue>(*now) : std::nullopt));
}

bool ReadStoredTruth(std::string_view name, std::optional<bool> now)
{
    return std::get<bool>(ReadStored(name, now ? std::optional<TSettingValue>(*now) : std::nullopt));
}

double ReadStoredNumber(std::string_view name, std::optional<double> now)
{
    return std::get<double>(ReadStored(name, now ? std::optional<TSettingValue>(*now) : std::nullopt));
}

std::string ReadStoredText(std::string_view name, const std::optional<std::string>& now)
{
    return std::get<std::string>(ReadStored(name, now ? std::optional<TSettingValue>(*now) : std::nullopt));
}

namespace {

// A value the row takes, for a read of a value that is there (whose default
// is then neither used nor stored).
TSettingValue AnyFitting(const TStoredRow& row)
{
    // For rows without a start value, the range's low end serves: 0 for every numeric row in this
    // table.
    if (row.start) return *row.start;
    switch (row.type) {
    case ST::Whole:
    case ST::Enumeration:
        return int32_t(row.min);
    case ST::Number:
        return row.min;
    case ST::Truth:
        return false;
    default:
        return std::string();
    }
}

} // namespace

void CheckStoredValues()
{
    // Only rows whose value is present in the registry (non-zero value type) are read. The
    // fallback here only has to pass ReadStored's default check.
    for (const TStoredRow& row : StoredRows())
        if (RegValueType(std::string(row.name)) != 0) ReadStored(row.name, AnyFitting(row));
}

bool AddStored(TRegistryBatch& batch, std::string_view name, const TSettingValue& value)
{
    const TStoredRow& row = StoredRow(name);
    std::string why;
    // A value that does not fit its row is not written, and the reason is dropped; the caller only
    // sees false.
    if (!StoredValueFits(row, value, why)) return false;
    const std::string key(row.name);
    switch (row.type) {
    case ST::Whole:
    case ST::Enumeration:
        batch.WriteInteger(key, std::get<int32_t>(value));
        break;
    case ST::Number:
        // Number values are written as float, the same narrowing that StoredValueFits checked.
        batch.WriteFloat(key, float(std::get<double>(value)));
        break;
    case ST::Truth:
        batch.WriteBool(key, std::get<bool>(value));
        break;
    default:
        batch.WriteString(key, std::get<std::string>(value));
        break;
    }
    return true;
}

bool WriteStored(std::string_view name, const TSettingValue& value)
{
    TRegistryBatch batch;
    if (!AddStored(batch, name, value)) return false;
    try {
        // Nothing reaches the registry before Commit, and a registry error there turns into false.
        batch.Commit();
        return true;
    } catch (const ERegistryError&) {
        // the value holds for this run all the same
        return false;
    }
}

// ---------------------------------------------------------------- model settings

std::span<const std::string_view> StoredSettingNames()
{
    // Built once, from the table rows that carry a setting key, in table order.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> n;
        for (const TStoredRow& row : StoredRows())
            if (!row.settingKey.empty()) n.push_back(row.name);
        return n;
    }();
    return names;
}

const TSettingRow& StoredSettingRow(std::string_view storeName)
{
    const TStoredRow& row = StoredRow(storeName);
    // Asking for a program-only value here is a programming error and throws.
    if (row.settingKey.empty())
        throw std::logic_error("\"" + std::string(storeName) + "\" is no model setting");
    return SettingRow(row.settingKey);
}

namespace {

// The setting's value in the form the store keeps it.
TSettingValue StoredForm(const TStoredRow& row, const TSettingValue& value)
{
    switch (row.type) {
    case ST::Truth:
        // Any non-zero number counts as true, so 2 is stored as true.
        return SettingNumber(value) != 0;
    case ST::Number:
        return SettingNumber(value);
    case ST::Whole:
    case ST::Enumeration:
        // Truncated toward zero, so 29.97 is stored as 29.
        return int32_t(SettingNumber(value));
    default:
        return value;
    }
}

} // namespace

void ReadStoredSetting(TDocument& document, std::string_view storeName)
{
    const TSettingRow& setting = StoredSettingRow(storeName);
    TSettingsDocument doc = document.SettingsParts();
    // No current value is passed, so the default comes only from the row's start value.
    setting.set(doc, ReadStored(storeName));
}

void ReadStoredSettings(TDocument& doc)
{
    // Rows are read in table order, and an exception from one stops the rest.
    for (const std::string_view name : StoredSettingNames())
        ReadStoredSetting(doc, name);
}

bool WriteStoredSetting(TDocument& document, std::string_view storeName)
{
    const TSettingRow& setting = StoredSettingRow(storeName);
    const TSettingsDocument doc = document.SettingsParts();
    // The current value is converted to the store's type before the fit check, so a truth setting
    // of 3 is written as true.
    return WriteStored(storeName, StoredForm(StoredRow(storeName), setting.get(doc)));
}

} // namespace cx
