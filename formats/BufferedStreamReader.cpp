#include "formats/BufferedStreamReader.h"

#include "text/AsciiText.h"
#include "text/Decimal.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace cx {

TBufferedStreamReader::TBufferedStreamReader(TStream* stream, bool ownsStream, int32_t bufferSize)
{
    if (!stream) throw EBufferedStreamReader("TBufferedStreamReader.Create: need a valid TFileStream");
    stream_ = stream;
    ownsStream_ = ownsStream;
    if (bufferSize > 0) buffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bufferSize)]);
    if (!buffer_) {
        if (ownsStream_) delete stream_;
        stream_ = nullptr;
        throw EBufferedStreamReader("TBufferedStreamReader.Create: AllocBuffer out of memory");
    }
    bufferSize_ = bufferSize;
    cursor_ = buffer_.get();
}

TBufferedStreamReader::~TBufferedStreamReader()
{
    if (ownsStream_) delete stream_;
}

// Fills take at most this much at a time: a whole 32 MiB buffer is written by
// the kernel and read back by the line scan from main memory, while a smaller
// fill is still in the cache when it is scanned (about 25 % faster). The
// logical position does not depend on how much a fill took.
constexpr int32_t kMaxFill = 1 << 20;

bool TBufferedStreamReader::FillBuffer()
{
    cursor_ = buffer_.get();
    unread_ = 0;
    int64_t n = stream_->Read(buffer_.get(), std::min(bufferSize_, kMaxFill));
    if (n < 0) {
        // A failed read ends the data here rather than replaying stale bytes.
        readFailed_ = true;
        return false;
    }
    unread_ = static_cast<int32_t>(std::min<int64_t>(n, std::min(bufferSize_, kMaxFill)));
    return unread_ > 0;
}

int32_t TBufferedStreamReader::GetChar()
{
    if (unread_ < 1 && !FillBuffer()) return -1;
    --unread_;
    return *cursor_++;
}

int64_t TBufferedStreamReader::ReadLine(std::string& text, bool stripDelimiter)
{
    text.clear();
    if (unread_ < 1 && !FillBuffer()) return -1;

    const size_t delimLength = delimiter_.size();
    const char* delim = delimiter_.data();
    const uint8_t last = static_cast<uint8_t>(delimiter_.back());
    for (;;) {
        // Copy up to and including the next byte that can end the delimiter,
        // then see whether the whole delimiter ends the line so far. The test
        // runs on the line text, so a delimiter split over two fills is found.
        const uint8_t* hit =
            static_cast<const uint8_t*>(std::memchr(cursor_, last, static_cast<size_t>(unread_)));
        size_t take = hit ? static_cast<size_t>(hit - cursor_) + 1 : static_cast<size_t>(unread_);
        text.append(reinterpret_cast<const char*>(cursor_), take);
        cursor_ += take;
        unread_ -= static_cast<int32_t>(take);
        if (hit && text.size() >= delimLength &&
            std::memcmp(text.data() + text.size() - delimLength, delim, delimLength) == 0) {
            if (stripDelimiter) text.resize(text.size() - delimLength);
            break;
        }
        if (static_cast<int64_t>(text.size()) > maxLineLength_ + static_cast<int64_t>(delimLength)) {
            const int64_t at = GetPosition() - static_cast<int64_t>(text.size());
            const std::string start = QuotedStart(text);
            text.clear();
            throw ELineTooLong("The file has a line longer than " + std::to_string(maxLineLength_ >> 20) +
                               " MB (from byte " + std::to_string(at) + ": \"" + EscapedText(start) +
                               "\"): it is damaged or not a file of this kind.");
        }
        if (unread_ < 1 && !FillBuffer()) break;
    }
    return static_cast<int64_t>(text.size());
}

int64_t TBufferedStreamReader::Read(void* buffer, int64_t count)
{
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
        if (unread_ < 1 && !FillBuffer()) break;
        int64_t n = std::min<int64_t>(count - done, unread_);
        std::memcpy(out + done, cursor_, static_cast<size_t>(n));
        cursor_ += n;
        unread_ -= static_cast<int32_t>(n);
        done += n;
    }
    return done;
}

int64_t TBufferedStreamReader::ReadString(std::string& text, int64_t n)
{
    text.clear();
    if (n <= 0) return 0;
    text.resize(static_cast<size_t>(n));
    int64_t got = Read(text.data(), n);
    text.resize(static_cast<size_t>(got));
    return got;
}

void TBufferedStreamReader::ReadAll(std::string& text)
{
    text.clear();
    int64_t size = stream_->GetSize();
    stream_->Seek(0, soBeginning);
    cursor_ = buffer_.get();
    unread_ = 0;
    if (size <= 0) return;
    text.resize(static_cast<size_t>(size));
    int64_t got = stream_->Read(text.data(), size);
    if (got < 0) {
        readFailed_ = true;
        got = 0;
    }
    text.resize(static_cast<size_t>(got));
}

int64_t TBufferedStreamReader::GetSize()
{
    return stream_->GetSize();
}

int64_t TBufferedStreamReader::GetPosition()
{
    return stream_->GetPosition() - unread_;
}

void TBufferedStreamReader::SetPosition(int64_t position)
{
    cursor_ = buffer_.get();
    unread_ = 0;
    stream_->Seek(position, soBeginning);
}

int64_t TBufferedStreamReader::Seek(int64_t offset, TSeekOrigin origin)
{
    // The underlying stream is ahead of the logical position by the buffered
    // bytes; a relative seek means relative to what the caller has read.
    if (origin == soCurrent) offset -= unread_;
    cursor_ = buffer_.get();
    unread_ = 0;
    return stream_->Seek(offset, origin);
}

void TBufferedStreamReader::SetLineDelimiter(const std::string& delimiter)
{
    if (delimiter.empty()) throw EBufferedStreamReader("SetLineDelimiter: empty line delimiter");
    delimiter_ = delimiter;
}

int64_t TBufferedStreamReader::Write(const void*, int64_t)
{
    throw EBufferedStreamReader("Write: illegal operation on a buffered reader");
}

void TBufferedStreamReader::SetSize(int64_t)
{
    throw EBufferedStreamReader("SetSize: illegal operation on a buffered reader");
}

void TBufferedStreamReader::WriteString(const std::string&)
{
    throw EBufferedStreamReader("WriteString: illegal operation on a buffered reader");
}

void TBufferedStreamReader::PutChar(uint8_t)
{
    throw EBufferedStreamReader("PutChar: illegal operation on a buffered reader");
}

void TBufferedStreamReader::PutLine(const std::string&, bool)
{
    throw EBufferedStreamReader("PutLine: illegal operation on a buffered reader");
}

void TBufferedStreamReader::Flush()
{
    throw EBufferedStreamReader("Flush: illegal operation on a buffered reader");
}

void TBufferedStreamReader::FlushBuffer()
{
    throw EBufferedStreamReader("FlushBuffer: illegal operation on a buffered reader");
}

} // namespace cx
