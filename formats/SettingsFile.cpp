/*
 * Reads and writes the model settings file as a list of lines: reading turns the bytes into UTF-8
 * text and splits it at line breaks, and writing joins the lines, each ended by CRLF, and writes
 * the file through WriteFileAtomic.
 */
#include "formats/SettingsFile.h"

#include <algorithm>

#include "store/AtomicFile.h"
#include "text/AsciiText.h"

namespace cx {

std::string JoinSettingsLines(const std::vector<std::string>& list)
{
    std::string text;
    for (const std::string& line : list) {
        text += line;
        text += "\r\n";
    }
    return text;
}

std::vector<std::string> SplitSettingsLines(const std::string& bytes)
{
    // a file saved as UTF-16 is read as it was written
    const std::string text = TextAsUtf8(bytes);
    std::vector<std::string> lines;
    size_t i = 0;
    // A CRLF pair is one break and a lone CR or LF one each, so "a\r\n\r\nb" gives "a", "", "b"; a
    // final break adds no empty line.
    while (i < text.size()) {
        size_t end = text.find_first_of("\r\n", i);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        // of an over-long line only enough is kept to tell it
        lines.push_back(text.substr(i, std::min(end - i, MaxSettingsLineLength + 1)));
        if (last) break;
        i = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

std::vector<std::string> ReadSettingsFile(const std::string& fileName)
{
    const TReadingAs reading("the model settings file");
    // The limit passed is 64 MiB (64 << 20 bytes).
    const std::vector<uint8_t> bytes = ReadWholeFileLimited(fileName, 64u << 20);
    return SplitSettingsLines(std::string(bytes.begin(), bytes.end()));
}

void WriteSettingsFile(const std::string& fileName, const std::vector<std::string>& lines)
{
    WriteFileAtomic(fileName, JoinSettingsLines(lines));
}

} // namespace cx
