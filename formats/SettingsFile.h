// The model settings file's text: "Key = value" lines, UTF-8, each ended by
// CR LF when written and by any line break when read (a byte-order mark at
// the start is dropped, and a file saved as UTF-16 is read as its text). What the lines say, and how a
// document takes them, is the model settings' own (control/ModelSettings.h over the rows of
// scene/SettingsTable.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cx {

// A settings line is a key and a value of a few hundred characters at most
// (a path, a material's name); a longer one is damage and is refused unread.
inline constexpr size_t MaxSettingsLineLength = 64 * 1024;

// The lines joined with CR LF, each line ended by one.
std::string JoinSettingsLines(const std::vector<std::string>& list);
// Splits text at CR, LF or CR LF (a UTF-8 byte-order mark dropped, UTF-16
// text read as UTF-8: TextAsUtf8). Of a line longer than any settings line
// only its start is kept, enough to tell.
std::vector<std::string> SplitSettingsLines(const std::string& text);

// The lines of a settings file. Throws with the reason when the file cannot
// be read; a settings file is a few kilobytes, and one over 64 MiB is none.
std::vector<std::string> ReadSettingsFile(const std::string& fileName);
// Writes the lines as the file, whole or not at all (the earlier file is
// kept on a failure). Throws EFileWriteError (store/AtomicFile.h).
void WriteSettingsFile(const std::string& fileName, const std::vector<std::string>& lines);

} // namespace cx
