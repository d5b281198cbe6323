// The lines of a text, as every reader of a line-based file takes them: a
// line ends at CR LF, LF or CR, and no line longer than the reader's bound is
// handed on. A longer one is refused whole and told by its start, so that a
// damaged or hostile file costs no more than its size, and the user hears
// which line was passed over.
#pragma once

#include <cstddef>
#include <string_view>

namespace cx {

// Calls onLine(line) for each line of `text` (without its break) and
// onTooLong(line) for each line longer than `maxLength` bytes, which
// onLine never sees (the caller tells it by its start, QuotedStart).
template <class FLine, class FTooLong>
void ForEachTextLine(std::string_view text, size_t maxLength, FLine&& onLine, FTooLong&& onTooLong)
{
    size_t pos = 0;
    const size_t n = text.size();
    while (pos < n) {
        size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string_view::npos) end = n;
        const std::string_view line = text.substr(pos, end - pos);
        if (line.size() > maxLength)
            onTooLong(line);
        else
            onLine(line);
        if (end < n && text[end] == '\r' && end + 1 < n && text[end + 1] == '\n') ++end;
        pos = end + 1;
    }
}

} // namespace cx
