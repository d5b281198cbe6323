/*
 * Byte streams behind one interface. The base GetSize finds the size by seeking. TFileStream only
 * reads, through a descriptor, and throws on Write and SetSize. TMemoryStream keeps its bytes in a
 * vector with a position of its own that may lie past the end.
 */
#include "store/Stream.h"

#include "store/NoFollowFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cx {

int64_t TStream::GetSize()
{
    // Seeks to the end for the size and then back to where the stream stood, so the position is
    // unchanged when every seek succeeds.
    int64_t here = Seek(0, soCurrent);
    int64_t size = Seek(0, soEnd);
    Seek(here, soBeginning);
    return size;
}

// --- TFileStream --------------------------------------------------------------------

TFileStream::TFileStream(const std::string& path, Mode) : path_(path)
{
    // a plain file only, never waiting on a pipe, and inside a folder others
    // write too never through a link (store/NoFollowFolder.h)
    std::string why;
    fd_ = OpenPlainFileForReading(path, why);
    if (fd_ < 0) throw EStreamError("Cannot open file \"" + path + "\": " + why);
}

TFileStream::~TFileStream()
{
    if (fd_ >= 0) ::close(fd_);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    // A file read may deliver less than asked; keep reading to the count or the end.
    while (done < count) {
        // Each read call asks for at most 1 GiB (1 << 30 bytes), which keeps the count within
        // size_t and ssize_t.
        size_t chunk = static_cast<size_t>(std::min<int64_t>(count - done, 1 << 30));
        ssize_t n = ::read(fd_, out + done, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // A failure after some bytes returns what arrived, so a caller sees -1 only when
            // nothing was read.
            return done > 0 ? done : -1;
        }
        // Zero bytes means the end of the file: fewer bytes than asked are returned.
        if (n == 0) break;
        done += n;
    }
    return done;
}

int64_t TFileStream::Write(const void*, int64_t)
{
    throw EStreamError("Cannot write file \"" + path_ + "\": it is open for reading");
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
    return r < 0 ? -1 : static_cast<int64_t>(r);
}

int64_t TFileStream::GetSize()
{
    struct stat st;
    // The size comes from fstat, not from seeking, so the read position is left alone.
    if (::fstat(fd_, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

void TFileStream::SetSize(int64_t)
{
    throw EStreamError("Cannot resize file \"" + path_ + "\": it is open for reading");
}

// --- TMemoryStream ---------------------------------------------------------------------

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    int64_t size = static_cast<int64_t>(data_.size());
    // A position at or past the end reads nothing and returns 0.
    if (count <= 0 || position_ >= size) return 0;
    int64_t n = std::min(count, size - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count)
{
    if (count <= 0) return 0;
    int64_t end = position_ + count;
    // Writing past the end grows the vector and fills the gap with zeros: at size 4, position 10,
    // writing 2 bytes gives size 12, with bytes 4 to 9 zero.
    if (end > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = origin == soBeginning ? 0
                   : origin == soCurrent ? position_
                                         : static_cast<int64_t>(data_.size());
    int64_t target = base + offset;
    // A target before the start fails and leaves the position as it was; a target past the end is
    // accepted.
    if (target < 0) return -1;
    position_ = target;
    return position_;
}

void TMemoryStream::SetSize(int64_t newSize)
{
    if (newSize < 0) newSize = 0;
    data_.resize(static_cast<size_t>(newSize));
    // A shrink pulls the position back to the new end, so it never lies past the data after a
    // resize.
    position_ = std::min(position_, newSize);
}

} // namespace cx
