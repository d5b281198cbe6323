#pragma once
// Byte streams: the abstract TStream with a file and a memory stream. Readers
// take a TStream so the same code reads files, stored items and test data.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace cx {

class EStreamError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// Seek origins.
enum TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

class TStream
{
  public:
    virtual ~TStream() = default;
    // Bytes copied into buffer; 0 at the end, negative on a read failure.
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Bytes written; throws EStreamError when the stream cannot write.
    virtual int64_t Write(const void* buffer, int64_t count) = 0;
    // New position, or -1 when the seek failed.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t GetSize();
    virtual void SetSize(int64_t newSize) = 0;
    int64_t GetPosition() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
};

// A file through a POSIX descriptor, opened for reading. Files are written
// only through the saves of store/AtomicFile.h and store/FileOps.h, never
// in place: Write and SetSize throw.
class TFileStream : public TStream
{
  public:
    enum Mode { fmOpenRead };
    // Throws EStreamError naming the file when it cannot be opened.
    TFileStream(const std::string& path, Mode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override;
    void SetSize(int64_t newSize) override;
    int Handle() const { return fd_; }

  private:
    int fd_ = -1;
    std::string path_;
};

// Bytes held in memory.
class TMemoryStream : public TStream
{
  public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> data) : data_(std::move(data)) {}
    explicit TMemoryStream(const std::string& data) : data_(data.begin(), data.end()) {}

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Write(const void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
    void SetSize(int64_t newSize) override;

    const std::vector<uint8_t>& Data() const { return data_; }
    std::vector<uint8_t>& Data() { return data_; }

  private:
    std::vector<uint8_t> data_;
    int64_t position_ = 0;
};

} // namespace cx
