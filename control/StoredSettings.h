// The program's values in the settings store (store/Registry.h), each
// described once: its name in the store, its type and range, and its
// default. The ones that are model settings too ("MaxPathDepth", "AVI_FPS",
// ...) follow their setting's row (scene/SettingsTable.h).
//
// Every read and write of them goes through these rows. A read refuses a
// stored value its row cannot take by the store's one rule: the default
// holds, the value is told once with the store's other problems, and it
// stays stored as the user left it, told by every program that reads it,
// until the user sets that value. A write stores the value in the form its
// read takes, and only a value the row takes, so that what is written is
// always read back the same. Writes never throw: a store that cannot be
// written keeps what it had, and the value holds for this run.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "scene/SettingsTable.h"

namespace cx {

struct TDocument;

class TRegistryBatch;

struct TStoredRow
{
    std::string_view name;       // below the settings key ("Network\\Mode")
    std::string_view settingKey; // the model setting it is (empty: none)
    TSettingType type;           // Whole, Number, Truth or Text
    double min, max;             // whole numbers and numbers
    // The default; none where the moment gives it (the window's placement,
    // a check box as it stands), which the reader then passes.
    std::optional<TSettingValue> start;
};

// Every value of the program's in the store.
std::span<const TStoredRow> StoredRows();
// The row of a name (compared without regard to ASCII case); throws
// std::logic_error for a name no row has.
const TStoredRow& StoredRow(std::string_view name);

// The one rule of a value for the store: whether the row takes it (of its
// type, within its range), and why not.
bool StoredValueFits(const TStoredRow& row, const TSettingValue& value, std::string& why);

// Reads by the row: the default is the row's, or `now` for a row whose
// default the moment gives (a row with neither throws std::logic_error).
TSettingValue ReadStored(std::string_view name, const std::optional<TSettingValue>& now = {});
int32_t ReadStoredWhole(std::string_view name, std::optional<int32_t> now = {});
bool ReadStoredTruth(std::string_view name, std::optional<bool> now = {});
double ReadStoredNumber(std::string_view name, std::optional<double> now = {});
std::string ReadStoredText(std::string_view name, const std::optional<std::string>& now = {});

// Reads every value of the rows that the store holds, so that a start tells,
// with the store's other problems, what it cannot take of the values read
// only later (nothing is stored by it).
void CheckStoredValues();

// Writes by the row; false when nothing was written (the row does not take
// the value, or the store cannot be written).
bool WriteStored(std::string_view name, const TSettingValue& value);
// The same as one change of a batch; false (nothing added) when the row does
// not take the value.
bool AddStored(TRegistryBatch& batch, std::string_view name, const TSettingValue& value);

// --- the values that are model settings too ----------------------------------------------
// Their names in the store, and the row of the setting each is.
std::span<const std::string_view> StoredSettingNames();
const TSettingRow& StoredSettingRow(std::string_view storeName);
// Reads one into its setting of the document with that row's type, range
// and start value.
void ReadStoredSetting(TDocument& doc, std::string_view storeName);
// Reads every one of them, in their order: what every program (the window,
// the network master and slave, the render tool) takes from the store.
void ReadStoredSettings(TDocument& doc);
// Writes the document's value of its setting; false when nothing was
// written.
bool WriteStoredSetting(TDocument& doc, std::string_view storeName);

} // namespace cx
