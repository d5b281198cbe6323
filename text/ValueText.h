#pragma once
// The text of a setting's value by its type alone, before any range: the one
// grammar that the settings table's rule (scene/SettingsTable.h) and the
// settings store's values kept as text (store/Registry.h) both read, so that
// the same text gets the same verdict wherever it stands. The codes 0 to 32
// at either end are passed over; `why` says what the text is not.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cx {

// An optional sign and digits within 32 bits ("1.5", "1e3" and "0x10" are
// none).
std::optional<int32_t> WholeText(std::string_view text, std::string& why);
// A finite number of the strict decimal grammar (text/Decimal.h), '.' or ','
// as its point, rounded to the nearest single.
std::optional<float> SingleText(std::string_view text, std::string& why);
// A number the user typed into a field (a slider's edit, a dialog's box):
// the system's decimal separator as its point, and the other of '.' and ','
// too unless the system groups thousands with it ("1,000" under a point is
// refused, not read as 1; "2,5" under a comma is 2.5); no grouping; rounded
// to the nearest single and finite.
std::optional<float> TypedSingleText(std::string_view text, std::string& why);
// The same held in double precision: a text in a single's written form
// (FloatToText) reads as that single widened, so that a single written reads
// back as itself ("51.4779129"); any other as the nearest double
// ("51.4779123456").
std::optional<double> DoubleText(std::string_view text, std::string& why);
// The nearest double of the text, whatever its form (a value the file holds
// at another scale, such as feet for inches).
std::optional<double> PlainDoubleText(std::string_view text, std::string& why);
// A number (true when not 0, however small: "1e-46" is true) or the words
// true and false in any letter case.
std::optional<bool> TruthText(std::string_view text, std::string& why);

} // namespace cx
