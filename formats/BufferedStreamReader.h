#pragma once
// A read-only buffered stream over another stream: fills a large buffer with
// one bulk read at a time and hands out bytes and whole lines from it. Used by
// the model and OBJ readers on files of hundreds of megabytes.
//
// One instance is used by one thread at a time.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "store/Stream.h"

namespace cx {

class EBufferedStreamReader : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// A line longer than the reader's cap: no text file the readers take has
// one, so the data is damaged or not what it claims to be.
class ELineTooLong : public EBufferedStreamReader
{
  public:
    using EBufferedStreamReader::EBufferedStreamReader;
};

// Abstract text stream.
class TBufferedStream : public TStream
{
  public:
    void SetSize(int64_t) override {}
    virtual void ReadAll(std::string& text) = 0;
    virtual void SetLineDelimiter(const std::string& delimiter) = 0;
    virtual std::string GetLineDelimiter() const = 0;
    virtual int64_t ReadString(std::string& text, int64_t n) = 0;
    virtual void WriteString(const std::string& text) = 0;
    virtual int32_t GetChar() = 0;
    virtual int64_t ReadLine(std::string& text, bool stripDelimiter) = 0;
    virtual void PutChar(uint8_t byte) = 0;
    virtual void PutLine(const std::string& text, bool addDelimiter) = 0;
    virtual void Flush() = 0;
};

class TBufferedStreamReader : public TBufferedStream
{
  public:
    // Throws EBufferedStreamReader for a missing stream or when the buffer
    // cannot be had; an owned stream is freed when the buffer failed.
    TBufferedStreamReader(TStream* stream, bool ownsStream, int32_t bufferSize);
    ~TBufferedStreamReader() override;
    TBufferedStreamReader(const TBufferedStreamReader&) = delete;
    TBufferedStreamReader& operator=(const TBufferedStreamReader&) = delete;

    // Next byte 0..255, or -1 at the end of the data.
    int32_t GetChar() override;
    // Next line as raw bytes into text: -1 (text empty) when no byte was left,
    // else the length of text. A line ends only where the whole delimiter
    // occurs; stripDelimiter leaves it off the text. A line longer than
    // MaxLineLength() throws ELineTooLong.
    int64_t ReadLine(std::string& text, bool stripDelimiter) override;
    int64_t Read(void* buffer, int64_t count) override;
    int64_t ReadString(std::string& text, int64_t n) override;
    void ReadAll(std::string& text) override;

    int64_t GetSize() override;
    // The logical position: the underlying position minus the bytes still buffered.
    int64_t GetPosition();
    void SetPosition(int64_t position);
    // Empties the buffer; soCurrent is taken from the logical position.
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;

    // Any non-empty byte text; an empty one is refused.
    void SetLineDelimiter(const std::string& delimiter) override;
    std::string GetLineDelimiter() const override { return delimiter_; }

    // Refused: each throws EBufferedStreamReader and changes nothing.
    int64_t Write(const void* buffer, int64_t count) override;
    void SetSize(int64_t newSize) override;
    void WriteString(const std::string& text) override;
    void PutChar(uint8_t byte) override;
    void PutLine(const std::string& text, bool addDelimiter) override;
    void Flush() override;
    virtual void FlushBuffer();

    // Whether a read of the underlying stream failed (the data then ended there).
    bool ReadFailed() const { return readFailed_; }

    // The longest line ReadLine hands out; a longer one throws ELineTooLong.
    static constexpr int64_t DefaultMaxLineLength = int64_t(16) << 20;
    void SetMaxLineLength(int64_t bytes) { maxLineLength_ = bytes > 0 ? bytes : DefaultMaxLineLength; }
    int64_t MaxLineLength() const { return maxLineLength_; }

  private:
    bool FillBuffer();

    TStream* stream_ = nullptr;
    std::unique_ptr<uint8_t[]> buffer_;
    const uint8_t* cursor_ = nullptr;
    bool ownsStream_ = false;
    int32_t bufferSize_ = 0;
    int32_t unread_ = 0;
    std::string delimiter_ = "\r\n";
    bool readFailed_ = false;
    int64_t maxLineLength_ = DefaultMaxLineLength;
};

} // namespace cx
