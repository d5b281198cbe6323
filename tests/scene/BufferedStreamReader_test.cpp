/*
 * Tests TBufferedStreamReader over in-memory streams. It checks line splitting with several
 * delimiters and buffer sizes, both against fixed cases and against a plain string split of random
 * data, then positions and seeks, bounded reads, construction and delimiter errors, refused
 * writes, and a source whose reads fail. ReadLines drives a reader until ReadLine returns -1 and
 * records each line, and Split is the reference the random test compares against.
 */
#include "formats/BufferedStreamReader.h"

#include <gtest/gtest.h>

#include <random>

using namespace cx;

namespace {

// Reads every line with the given settings.
std::vector<std::pair<int64_t, std::string>> ReadLines(const std::string& data, const std::string& delim,
                                                       bool strip, int32_t bufferSize)
{
    // Buffer sizes as small as 1 make a delimiter straddle two fills of the buffer.
    TBufferedStreamReader reader(new TMemoryStream(data), true, bufferSize);
    reader.SetLineDelimiter(delim);
    std::vector<std::pair<int64_t, std::string>> lines;
    std::string text;
    for (;;) {
        int64_t n = reader.ReadLine(text, strip);
        // A negative count marks the end of the data; the reader must then leave text empty, while
        // every real line's count equals its length.
        if (n < 0) {
            EXPECT_TRUE(text.empty());
            break;
        }
        EXPECT_EQ(n, static_cast<int64_t>(text.size()));
        lines.emplace_back(n, text);
    }
    return lines;
}

// The plain definition: a line ends where the whole delimiter occurs.
std::vector<std::string> Split(const std::string& data, const std::string& delim, bool strip)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Data ending right after a delimiter gets no empty last line, and empty data gives no lines:
    // "a\n\nb\n" with "\n" yields "a", "", "b".
    while (start < data.size()) {
        size_t hit = data.find(delim, start);
        if (hit == std::string::npos) {
            out.push_back(data.substr(start));
            break;
        }
        // Without stripping, the delimiter stays on the line, so "a\nb\n" gives "a\n" and "b\n".
        out.push_back(data.substr(start, hit - start + (strip ? 0 : delim.size())));
        // The search resumes after the whole delimiter: "1ab2aab3" with "ab" finds 1 and 5, giving
        // "1", "2a", "3".
        start = hit + delim.size();
    }
    return out;
}

} // namespace

TEST(BufferedStreamReader, LineCases)
{
    struct Case
    {
        std::string data, delim;
        bool strip;
        std::vector<std::string> lines;
    };
    // Partial delimiters stay in the text: "x\r\r\n" split on "\r\n" keeps the first '\r', and a
    // lone "\n" stays inside a "\r\n" line.
    const Case cases[] = {
        {"", "\n", true, {}},
        {"a\nb", "\n", true, {"a", "b"}},
        {"a\n\nb\n", "\n", true, {"a", "", "b"}},
        {"a\r\nb", "\n", true, {"a\r", "b"}},
        {"a\r\nb", "\r\n", true, {"a", "b"}},
        {"a\nb\r\n", "\r\n", true, {"a\nb"}},
        {"x\r\r\n", "\r\n", true, {"x\r"}},
        {"a\nb\n", "\n", false, {"a\n", "b\n"}},
        {std::string("a\0b\nc", 5), "\n", true, {std::string("a\0b", 3), "c"}},
        {"1ab2aab3", "ab", true, {"1", "2a", "3"}},
    };
    for (const auto& c : cases) {
        // Sizes 1 to 3 are at or below the delimiter lengths, so a match spans refills; 4096 holds
        // all the data at once.
        for (int32_t buf : {1, 2, 3, 8, 4096}) {
            auto lines = ReadLines(c.data, c.delim, c.strip, buf);
            ASSERT_EQ(lines.size(), c.lines.size()) << "buffer " << buf;
            for (size_t i = 0; i < lines.size(); ++i)
                EXPECT_EQ(lines[i].second, c.lines[i]) << "buffer " << buf << " line " << i;
        }
    }
}

TEST(BufferedStreamReader, RandomDataAgreesWithPlainSplit)
{
    // A fixed seed makes every run use the same data.
    std::mt19937 rng(12345);
    // The alphabet holds the pieces of all three delimiters, so near-matches such as "a" without
    // "b" or "\r" without "\n" are frequent.
    const char alphabet[] = {'a', 'b', '\r', '\n', 'x'};
    for (int round = 0; round < 200; ++round) {
        std::string data;
        // Lengths run from 0 to 299, so empty data is included.
        size_t len = rng() % 300;
        for (size_t i = 0; i < len; ++i)
            data.push_back(alphabet[rng() % 5]);
        for (const std::string delim : {"\n", "\r\n", "ab"}) {
            for (bool strip : {true, false}) {
                auto expected = Split(data, delim, strip);
                for (int32_t buf : {1, 2, 3, 7, 4096}) {
                    auto lines = ReadLines(data, delim, strip, buf);
                    ASSERT_EQ(lines.size(), expected.size());
                    for (size_t i = 0; i < lines.size(); ++i)
                        ASSERT_EQ(lines[i].second, expected[i]);
                }
            }
        }
    }
}

TEST(BufferedStreamReader, LongLinesAcrossFills)
{
    std::string line(5000, 'q');
    // Each 5000-byte line spans five fills of 1000 bytes.
    auto lines = ReadLines(line + "\n" + line, "\n", true, 1000);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].second, line);
    EXPECT_EQ(lines[1].second, line);
}

TEST(BufferedStreamReader, PositionRewindAndReads)
{
    TBufferedStreamReader reader(new TMemoryStream(std::string("abc\ndef")), true, 64);
    EXPECT_EQ(reader.GetSize(), 7);
    reader.SetLineDelimiter("\n");
    std::string text;
    EXPECT_EQ(reader.ReadLine(text, true), 3);
    EXPECT_EQ(reader.GetPosition(), 4); // although all 7 bytes are buffered
    reader.SetPosition(0);
    EXPECT_EQ(reader.ReadLine(text, true), 3);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(reader.GetChar(), 'd');
    // a relative seek is taken from what was read, not from the buffer's end
    EXPECT_EQ(reader.Seek(-2, soCurrent), 3);
    EXPECT_EQ(reader.GetChar(), '\n');
    // Only "def" is left, so 3 of the 100 requested bytes arrive.
    EXPECT_EQ(reader.ReadString(text, 100), 3);
    EXPECT_EQ(text, "def");
    EXPECT_EQ(reader.GetChar(), -1);
    EXPECT_EQ(reader.ReadLine(text, true), -1);

    // ReadAll returns the whole data from its start, whatever the position was, and leaves the
    // position at the end, 7.
    reader.ReadAll(text);
    EXPECT_EQ(text, "abc\ndef");
    EXPECT_EQ(reader.GetPosition(), 7);
}

TEST(BufferedStreamReader, ReadStopsAtTheEnd)
{
    std::string data(110, 'z');
    TBufferedStreamReader reader(new TMemoryStream(data), true, 16);
    char buf[200];
    EXPECT_EQ(reader.Read(buf, 100), 100);
    // Of 110 bytes, 100 come first and the remaining 10 next; reads then return 0.
    EXPECT_EQ(reader.Read(buf, 100), 10);
    EXPECT_EQ(reader.Read(buf, 100), 0);
}

TEST(BufferedStreamReader, EmptyDataAndConstructionErrors)
{
    TBufferedStreamReader reader(new TMemoryStream(), true, 16);
    std::string text = "x";
    // On empty data the earlier "x" is cleared as well as -1 being returned.
    EXPECT_EQ(reader.ReadLine(text, true), -1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(reader.GetPosition(), 0);

    try {
        TBufferedStreamReader bad(nullptr, true, 16);
        FAIL();
    } catch (const EBufferedStreamReader& e) {
        EXPECT_STREQ(e.what(), "TBufferedStreamReader.Create: need a valid TFileStream");
    }
    try {
        TBufferedStreamReader bad(new TMemoryStream(), true, 0); // owned stream freed (ASan checks)
        FAIL();
    } catch (const EBufferedStreamReader& e) {
        EXPECT_STREQ(e.what(), "TBufferedStreamReader.Create: AllocBuffer out of memory");
    }
    EXPECT_THROW(reader.SetLineDelimiter(""), EBufferedStreamReader);
    // The refused empty delimiter leaves the default "\r\n" in place, since this reader never had
    // one set.
    EXPECT_EQ(reader.GetLineDelimiter(), "\r\n");
}

TEST(BufferedStreamReader, WritesAreRefused)
{
    TBufferedStreamReader reader(new TMemoryStream(std::string("ab\r\ncd")), true, 4);
    // A call that does not throw yields "no exception", which fails the comparison.
    auto message = [](auto&& op) -> std::string {
        try {
            op();
        } catch (const EBufferedStreamReader& e) {
            return e.what();
        }
        return "no exception";
    };
    EXPECT_EQ(message([&] { reader.Write("x", 1); }), "Write: illegal operation on a buffered reader");
    EXPECT_EQ(message([&] { reader.SetSize(3); }), "SetSize: illegal operation on a buffered reader");
    EXPECT_EQ(message([&] { reader.WriteString("x"); }),
              "WriteString: illegal operation on a buffered reader");
    EXPECT_EQ(message([&] { reader.PutChar('x'); }), "PutChar: illegal operation on a buffered reader");
    EXPECT_EQ(message([&] { reader.PutLine("x", true); }), "PutLine: illegal operation on a buffered reader");
    EXPECT_EQ(message([&] { reader.Flush(); }), "Flush: illegal operation on a buffered reader");
    EXPECT_EQ(message([&] { reader.FlushBuffer(); }), "FlushBuffer: illegal operation on a buffered reader");
    std::string text; // still usable
    // Buffer size 4 and the default "\r\n" delimiter still give "ab" after all the refusals.
    EXPECT_EQ(reader.ReadLine(text, true), 2);
    EXPECT_EQ(text, "ab");
}

namespace {
// A stream whose second read fails.
class FailingStream : public TMemoryStream
{
  public:
    using TMemoryStream::TMemoryStream;
    int64_t Read(void* buffer, int64_t count) override
    {
        // Only the first call reaches the memory stream; every later call returns -1.
        if (++reads_ >= 2) return -1;
        return TMemoryStream::Read(buffer, count);
    }
    int reads_ = 0;
};
} // namespace

TEST(BufferedStreamReader, FailedReadEndsTheData)
{
    // With a 4-byte buffer the first fill holds "abcd" and the next read fails.
    TBufferedStreamReader reader(new FailingStream(std::string("abcdefgh\nrest\n")), true, 4);
    reader.SetLineDelimiter("\n");
    std::string text;
    EXPECT_EQ(reader.ReadLine(text, true), 4); // what arrived before the failure
    EXPECT_EQ(text, "abcd");
    EXPECT_EQ(reader.ReadLine(text, true), -1);
    // Once a read fails, the reader reports the end of data and records the failure.
    EXPECT_TRUE(reader.ReadFailed());
}
