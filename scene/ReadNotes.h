// What a reader has to tell besides what it read. The readers (formats/) keep
// the texts and hand them back; the program's control shows them (through
// the worker's reports): the messages one by one in the order they arose,
// the files that could not be read together in one message.
#pragma once

#include <string>
#include <vector>

namespace cx {

struct TReadNotes
{
    // A value held to its range, a picture that would not load, memory
    // running low: each shown as it stands.
    std::vector<std::string> Messages;
    // What could not be read beside the file (a texture, a normal map, lines
    // of a definition file), each text once: "heading\r\ndetail".
    std::vector<std::string> Problems;

    void Message(std::string text) { Messages.push_back(std::move(text)); }
    // Kept once, however often it is told.
    void Problem(const std::string& text);
    // Another reader's notes after these.
    void Append(const TReadNotes& other);
    // The problems as one message: each heading once, the details of every
    // problem with that heading under it; empty when there were none.
    std::string ProblemsText() const;
    bool Empty() const { return Messages.empty() && Problems.empty(); }
};

} // namespace cx
