// Files that must never be left half written (render data, model settings,
// pictures, material definitions): the bytes go to a new temporary file
// beside the target, which then replaces the target in one rename. A failed
// or interrupted write leaves the previous file as it was (a killed writer
// may leave its temporary file beside it).
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

// A file could not be written; the text names the file and the reason.
class EFileWriteError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// A file written piece by piece and put in place whole: the pieces go to a
// temporary file beside the target, and Commit renames it over the target.
// Without Commit (an error, an exception) the temporary file is removed and
// the target stays as it was.
class TAtomicFileWriter
{
  public:
    explicit TAtomicFileWriter(const std::string& path); // throws EFileWriteError
    ~TAtomicFileWriter();
    TAtomicFileWriter(const TAtomicFileWriter&) = delete;
    TAtomicFileWriter& operator=(const TAtomicFileWriter&) = delete;
    void Write(std::span<const uint8_t> bytes);
    // With `sync` the data reaches the disk before the rename, so not even a
    // power cut can leave an empty file behind the name.
    void Commit(bool sync);

  private:
    std::string path_, temp_;
    int fd_ = -1;
    bool committed_ = false;
};

// Writes `bytes` to `path` atomically (the temporary file is
// "<name>.tmp<process id>-<count>", in the target's folder, with the rights
// any new file of the user gets). Throws EFileWriteError.
void WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes, bool sync = true);
void WriteFileAtomic(const std::string& path, std::string_view text, bool sync = true);

// The whole file, or an exception with the reason. Refuses anything but a
// regular file and files longer than `maxBytes`.
std::vector<uint8_t> ReadWholeFileLimited(const std::string& path, uint64_t maxBytes);

} // namespace cx
