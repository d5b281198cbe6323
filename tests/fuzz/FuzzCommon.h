// Shared set-up of the fuzz harnesses: a private folder for the files an
// input becomes, the process-wide state put back before every input, the
// settings store kept inside that folder, and the check of a reader's
// promise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scene/Document.h"
#include "tests/common/TestFolder.h"

namespace cx::fuzz {

// The harness's own folder (made once, beneath the temporary folder), with a
// trailing '/'.
const std::string& WorkFolder();
// Writes the bytes to a file of that folder and returns its path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);
std::string WriteInput(const std::string& name, const std::string& text);
// Scene, materials, textures, run flags and ports back to their start.
void ResetForInput(TDocument& doc);
// Removes the work folder when one was made (the replay's end; the fuzzer
// itself runs in a folder of its own that `make fuzz` removes).
void RemoveWorkFolder();

// A promise of the reader that the input broke: the text says which, and the
// run ends as at a crash, so that the fuzzer keeps the input as a finding and
// the replay of a kept input fails.
[[noreturn]] void Broken(const std::string& promise);
inline void Require(bool holds, const char* promise)
{
    if (!holds) Broken(promise);
}
// The promise that a second list of lines is the first: broken at the first
// line that differs, which the text names.
void RequireSameLines(const std::vector<std::string>& first, const std::vector<std::string>& then,
                      const std::string& promise);

// Whether two buffers hold the very same bits (a NaN is itself, 0 is not -0).
template <class T> bool SameBits(const std::vector<T>& a, const std::vector<T>& b)
{
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// What a reader left behind: test_support::FolderSnapshot.
using test_support::FolderSnapshot;

// An input taken apart from its front: small numbers, then the rest. Past
// its end every number is 0 and every piece empty.
class TInputBytes
{
  public:
    TInputBytes(const uint8_t* data, size_t size) : bytes_(data, size) {}
    uint8_t Byte();
    uint16_t U16();
    uint32_t U32();
    // The next n bytes (fewer at the end).
    std::span<const uint8_t> Take(size_t n);
    // The next piece: a 16-bit length, then that many bytes.
    std::span<const uint8_t> Piece() { return Take(U16()); }
    std::span<const uint8_t> Rest() { return Take(bytes_.size()); }
    bool Empty() const { return bytes_.empty(); }

  private:
    std::span<const uint8_t> bytes_;
};

inline std::string_view Text(std::span<const uint8_t> bytes)
{
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

} // namespace cx::fuzz
