/*
 * Collects the texts a reader reports. Messages are kept in order, repeats included, while each
 * problem text is kept once. ProblemsText merges the problems into one message grouped by heading.
 */
#include "scene/ReadNotes.h"

#include <algorithm>
#include <utility>

namespace cx {

void TReadNotes::Problem(const std::string& text)
{
    // The match is on the exact text, so two texts that differ only in their detail line are both
    // kept.
    if (std::find(Problems.begin(), Problems.end(), text) == Problems.end()) Problems.push_back(text);
}

void TReadNotes::Append(const TReadNotes& other)
{
    Messages.insert(Messages.end(), other.Messages.begin(), other.Messages.end());
    for (const std::string& p : other.Problems)
        Problem(p);
}

std::string TReadNotes::ProblemsText() const
{
    // "File not found...\r\nPATH" and its kind: one heading, the paths under it
    std::vector<std::pair<std::string, std::vector<std::string>>> groups;
    // Groups keep the order in which each heading first appears. For example, "Not found...\r\nA",
    // "Bad line", "Not found...\r\nB" give "Not found...\r\nA\r\nB\r\n\r\nBad line".
    for (const std::string& t : Problems) {
        const size_t br = t.find("\r\n");
        const std::string heading = br == std::string::npos ? t : t.substr(0, br);
        const std::string detail = br == std::string::npos ? std::string() : t.substr(br + 2);
        auto g =
            std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == heading; });
        if (g == groups.end()) {
            groups.push_back({heading, {}});
            g = groups.end() - 1;
        }
        // A problem with no line break adds its heading alone, with no detail under it.
        if (!detail.empty()) g->second.push_back(detail);
    }
    std::string message;
    for (const auto& [heading, details] : groups) {
        if (!message.empty()) message += "\r\n\r\n";
        message += heading;
        for (const std::string& d : details)
            message += "\r\n" + d;
    }
    return message;
}

} // namespace cx
