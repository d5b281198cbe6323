/*
 * Writes files by creating a uniquely named temporary beside the target, filling it, then renaming
 * it over the target, so the target is replaced only by a complete file; also reads whole regular
 * files under a size cap. TAtomicFileWriter's constructor opens the temporary, Write appends to
 * it, and Commit optionally syncs, closes and renames; the destructor closes the temporary and
 * unlinks it unless Commit finished. Writing failures throw EFileWriteError, reading failures
 * std::runtime_error.
 */
#include "scene/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cx {

namespace {

std::string Reason(int err)
{
    return std::strerror(err);
}

} // namespace

TAtomicFileWriter::TAtomicFileWriter(const std::string& path) : path_(path)
{
    if (path.empty()) throw EFileWriteError("Cannot write a file without a name");
    // A name of our own beside the target, created with the mode any new file
    // of the user gets: the kernel applies the umask (changing the umask to
    // read it would race with the files other threads create).
    static std::atomic<uint32_t> counter{0};
    int err = EEXIST;
    // Up to 100 names are tried: a taken name (EEXIST) or an interrupted open moves on to the next
    // counter value, and any other error stops the loop. O_EXCL and O_NOFOLLOW refuse an existing
    // file or link at that name.
    for (int attempt = 0; fd_ < 0 && attempt < 100; ++attempt) {
        temp_ = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0) {
            err = errno;
            if (err != EEXIST && err != EINTR) break;
        }
    }
    if (fd_ < 0) {
        temp_.clear();
        throw EFileWriteError("Cannot create \"" + path + "\": " + Reason(err));
    }
}

TAtomicFileWriter::~TAtomicFileWriter()
{
    if (fd_ >= 0) ::close(fd_);
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void TAtomicFileWriter::Write(std::span<const uint8_t> bytes)
{
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop advances past what was taken and
        // retries on EINTR.
        const ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EFileWriteError("Cannot write \"" + path_ + "\": " + Reason(errno));
        }
        p += n;
        left -= size_t(n);
    }
}

void TAtomicFileWriter::Commit(bool sync)
{
    if (sync && ::fsync(fd_) != 0) throw EFileWriteError("Cannot write \"" + path_ + "\": " + Reason(errno));
    const int fd = fd_;
    // Cleared before close so the destructor never closes the descriptor a second time, even when
    // close fails.
    fd_ = -1;
    if (::close(fd) != 0) throw EFileWriteError("Cannot write \"" + path_ + "\": " + Reason(errno));
    // If any step here throws, committed_ stays false and the destructor removes the temporary,
    // leaving the target untouched.
    if (::rename(temp_.c_str(), path_.c_str()) != 0)
        throw EFileWriteError("Cannot write \"" + path_ + "\": " + Reason(errno));
    committed_ = true;
}

void WriteFileAtomic(const std::string& path, std::span<const uint8_t> bytes, bool sync)
{
    TAtomicFileWriter file(path);
    file.Write(bytes);
    file.Commit(sync);
}

void WriteFileAtomic(const std::string& path, std::string_view text, bool sync)
{
    WriteFileAtomic(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), sync);
}

std::vector<uint8_t> ReadWholeFileLimited(const std::string& path, uint64_t maxBytes)
{
    // O_NONBLOCK keeps open from waiting on a FIFO; fstat then refuses anything that is not a
    // regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) throw std::runtime_error("Cannot open \"" + path + "\": " + Reason(errno));
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st
    {
    };
    if (::fstat(fd, &st) != 0) throw std::runtime_error("Cannot read \"" + path + "\": " + Reason(errno));
    if (!S_ISREG(st.st_mode)) throw std::runtime_error("\"" + path + "\" is not a file");
    // The size is checked before the buffer is allocated, so an oversized file is refused without
    // reserving memory for it.
    if (uint64_t(st.st_size) > maxBytes) throw std::runtime_error("\"" + path + "\" is too large");
    std::vector<uint8_t> data(size_t(st.st_size));
    size_t got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("Cannot read \"" + path + "\": " + Reason(errno));
        }
        if (n == 0) break; // the file shrank meanwhile: the caller checks the length it got
        got += size_t(n);
    }
    data.resize(got);
    return data;
}

} // namespace cx
