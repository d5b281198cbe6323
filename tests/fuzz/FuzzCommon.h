// Shared set-up of the fuzz harnesses: a private folder for the files an
// input becomes, the process-wide state put back before every input, and the
// settings store kept inside that folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace cx::fuzz {

// The harness's own folder (made once, beneath the temporary folder), with a
// trailing '/'.
const std::string& WorkFolder();
// Writes the bytes to a file of that folder and returns its path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);
std::string WriteInput(const std::string& name, const std::string& text);
// Scene, materials, textures, run flags and ports back to their start.
void ResetForInput();
// Removes the work folder when one was made (the replay's end; the fuzzer
// itself runs in a folder of its own that `make fuzz` removes).
void RemoveWorkFolder();

} // namespace cx::fuzz
