// The formats of the online library's client: the index, request addresses,
// archives and embedded textures.
#include "online/client/MaterialIndex.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "online/client/Http.h"
#include "online/client/MaterialArchive.h"
#include "tests/common/FileFaults.h"
#include "tests/common/IndexFixtures.h"
#include "tests/common/TestFolder.h"
#include "tests/common/ZipFixture.h"

using namespace cx;
namespace fs = std::filesystem;

namespace {

// Every index test parses against this base. The tests expect each material's address to be the
// base, then its category path and name, then ".zip".
const std::string Base = "http://h/Materials";

// "Parent/Name" paths of the nodes, materials marked with their archive URL.
std::vector<std::string> Describe(const std::vector<TMaterialIndexNode>& nodes)
{
    std::vector<std::string> out;
    for (const TMaterialIndexNode& n : nodes) {
        std::string path = n.Name;
        // Climbs the Parent indices until one is negative, putting each ancestor's name in front.
        // For Oak1 the chain runs Oak, then Wood, whose Parent is below zero, which gives
        // "Wood/Oak/Oak1". Each Parent must index into the same vector.
        for (int32_t p = n.Parent; p >= 0; p = nodes[size_t(p)].Parent)
            path = nodes[size_t(p)].Name + "/" + path;
        // Adding the URL to materials lets one string comparison check both the tree and the
        // addresses.
        out.push_back(n.IsMaterial ? path + " = " + n.Item.URL : path);
    }
    return out;
}

using test::Repeat;
using test_support::ReadAll;

} // namespace

TEST(MaterialIndex, CategoriesSubCategoriesAndSiblings)
{
    // "/X" opens a top-level category and "./X" a category inside the current one. "../X" opens a
    // sibling of the current one, so "../Pine" after "./Oak" lands beside Oak under Wood. Any
    // other line is a material of the current category.
    const auto nodes =
        ParseMaterialIndex("/Wood\r\n./Oak\r\nOak1\r\n../Pine\r\nPine1\r\n/Metal\r\nSteel\r\n", Base);
    // Nodes come out in line order, so here a parent always comes before its children.
    EXPECT_EQ(Describe(nodes), (std::vector<std::string>{
                                   "Wood",
                                   "Wood/Oak",
                                   "Wood/Oak/Oak1 = http://h/Materials/Wood/Oak/Oak1.zip",
                                   "Wood/Pine",
                                   "Wood/Pine/Pine1 = http://h/Materials/Wood/Pine/Pine1.zip",
                                   "Metal",
                                   "Metal/Steel = http://h/Materials/Metal/Steel.zip",
                               }));
    // Steel is the last line, so it is the last node.
    const TClountMatItem& steel = nodes.back().Item;
    // The thumbnail and author addresses share the material's path, with ".jpg" and "_author.txt"
    // in place of ".zip".
    EXPECT_EQ(steel.ThumbURL, "http://h/Materials/Metal/Steel.jpg");
    EXPECT_EQ(steel.AuthorURL, "http://h/Materials/Metal/Steel_author.txt");
}

TEST(MaterialIndex, IrregularLines)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> tree;
    } cases[] = {
        // blank lines, lines of blanks, blanks and tabs around names, LF only
        {"\n  \n /Wood \n\t./Dark Oak\t\n\n  Plank 2  \n",
         {"Wood", "Wood/Dark Oak", "Wood/Dark Oak/Plank 2 = http://h/Materials/Wood/Dark Oak/Plank 2.zip"}},
        // a material before any category hangs at the top level
        {"Loose\r\n/Wood\r\n", {"Loose = http://h/Materials/Loose.zip", "Wood"}},
        // "./" with no category: a top-level category under the base
        {"./Sub\nM\n", {"Sub", "Sub/M = http://h/Materials/Sub/M.zip"}},
        // "../" beside a top-level category stays at the top, under the base
        {"/Wood\n../Metal\nSteel\n", {"Wood", "Metal", "Metal/Steel = http://h/Materials/Metal/Steel.zip"}},
        // "../" first of all never climbs above the base
        {"../Up\nM\n", {"Up", "Up/M = http://h/Materials/Up/M.zip"}},
        // deeper nesting: ".." leaves one level only
        {"/A\n./B\n./C\n../D\nx\n",
         {"A", "A/B", "A/B/C", "A/B/D", "A/B/D/x = http://h/Materials/A/B/D/x.zip"}},
        {"", {}},
        {"\r\n\r\n   \r\n", {}},
    };
    // All cases share one assertion, so the input text is streamed to show which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(Describe(ParseMaterialIndex(c.text, Base)), c.tree) << c.text;
}

namespace {

// The text of the parser's refusal; empty when the index was taken.
std::string Refusal(const std::string& text)
{
    // Only EMaterialIndexError is caught; any other exception still escapes and fails the test.
    try {
        ParseMaterialIndex(text, Base);
    } catch (const EMaterialIndexError& e) {
        return e.what();
    }
    // An empty string stands for an index the parser accepted.
    return {};
}

} // namespace

TEST(MaterialIndex, LimitsOfDepthEntriesAndAddresses)
{
    // "/a" is level one, and the MaxIndexDepth - 2 lines of "./a" bring the categories to
    // MaxIndexDepth - 1. The material "m" then sits at MaxIndexDepth. With the 32 the messages
    // name, that is 31 categories and a material over 32 lines.
    const std::string deepest = "/a\n" + Repeat("./a\n", size_t(MaxIndexDepth) - 2) + "m\n";
    // This is an ASSERT because the refused cases below are built on this text and mean nothing if
    // it already fails.
    ASSERT_EQ(Refusal(deepest), "");
    // The address holds one "/a" per category, MaxIndexDepth - 1 of them.
    EXPECT_EQ(ParseMaterialIndex(deepest, Base).back().Item.URL,
              Base + Repeat("/a", size_t(MaxIndexDepth) - 1) + "/m.zip");
    EXPECT_EQ(Refusal(Repeat("m\r\n", size_t(MaxIndexNodes))), "");
    EXPECT_EQ(ParseMaterialIndex(Repeat("m\r\n", size_t(MaxIndexNodes)), Base).size(), size_t(MaxIndexNodes));

    // With the "/" in front, this name makes a line of 2^20 + 1 = 1048577 bytes. The refusal
    // quotes only the line's first 60 bytes, then "...".
    const std::string longName(1 << 20, 'n');
    struct Case
    {
        std::string text, refusal;
    } cases[] = {
        {deepest + "./a\nm\n", "The material index nests deeper than 32 levels (line 34)"},
        // the small index that once cost a deep tree in the window: 800,000 nested categories
        {test::DeeplyNestedIndex(), "The material index nests deeper than 32 levels (line 33)"},
        {Repeat("m\r\n", size_t(MaxIndexNodes) + 1),
         "The material index has more than 50000 entries (line 50001)"},
        // a name no library has: told by its start
        {"/" + longName + "\n",
         "The material index has a line of 1048577 bytes, \"/" + std::string(59, 'n') + "...\" (line 1)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Refusal(c.text), c.refusal) << c.text.substr(0, 40);
    // 1.6 MiB of text, yet every material repeats its category's long name three times
    const std::string name(MaxIndexLineLength - 8, 'n');
    std::string many = "/" + name + "\n";
    for (int i = 0; i < 400; ++i)
        many += name + std::to_string(i) + "\n";
    // rfind(prefix, 0) == 0 checks that the message begins with the prefix, leaving open the line
    // where the sum passes 8388608. The limit counts the bytes of the built addresses, not the
    // size of the text.
    EXPECT_EQ(Refusal(many).rfind("The material index holds more than 8388608 bytes of addresses (line ", 0),
              0u)
        << Refusal(many);
}

TEST(MaterialIndex, NamesWithDotPartsAreRefused)
{
    // These names hold dot segments in different forms: plainly, behind backslashes, or
    // percent-encoded in either case. Some are encoded twice ("%252e" decodes to "%2e", then "."),
    // and some are joined by an encoded slash or backslash.
    for (const char* name : {"..", ".", "x/../../../admin", "x\\..\\admin", "%2e%2e/admin", "x/%2E%2e",
                             ".%2E/admin", "%252e%252e/admin", "x%2f..%2fadmin", "x%5c..", "a/./b"}) {
        EXPECT_TRUE(HasDotSegment(name)) << name;
        for (const char* form : {"/", "./", "../", ""}) {
            const std::string line = std::string(form).append(name);
            EXPECT_EQ(Refusal("/Wood\r\nOak\r\n" + line + "\r\n"),
                      "The material index names an address outside the library (line 3)")
                << line;
        }
    }
    // Dots that do not form a whole "." or ".." segment pass, even percent-encoded as in
    // "%2e%2e%2e". A lone "%", "%2" and a plain "a/b" pass as well.
    for (const char* name : {"...", "a..b", "Mr. T.", ".hidden", "x.", "50%", "%2", "%2e%2e%2e", "a/b"})
        EXPECT_FALSE(HasDotSegment(name)) << name;
}

TEST(MaterialIndex, ReplyTextEncodings)
{
    // A UTF-8 byte order mark is dropped.
    EXPECT_EQ(DecodeReplyText("\xEF\xBB\xBF/Wood"), "/Wood");
    // UTF-16 little-endian text with its byte order mark becomes UTF-8; the code unit 0x00E9 turns
    // into the bytes C3 A9.
    EXPECT_EQ(DecodeReplyText(std::string("\xFF\xFE/\0W\0\xE9\0", 8)), "/W\xC3\xA9");
    // Big-endian text works too, and the surrogate pair D83D DE00 joins into one four-byte UTF-8
    // character.
    EXPECT_EQ(DecodeReplyText(std::string("\xFE\xFF\0/\xD8\x3D\xDE\x00", 8)), "/\xF0\x9F\x98\x80");
    // Without a byte order mark the bytes pass unchanged, even one that is not valid UTF-8.
    EXPECT_EQ(DecodeReplyText("plain \xE9"), "plain \xE9");
    // the parser sees the decoded text
    EXPECT_EQ(Describe(ParseMaterialIndex(DecodeReplyText("\xEF\xBB\xBF/Wood\nOak"), Base)),
              (std::vector<std::string>{"Wood", "Wood/Oak = http://h/Materials/Wood/Oak.zip"}));
}

TEST(MaterialIndex, AuthorCaption)
{
    // Blanks around the text are trimmed and CRLF becomes LF. The "Author:" heading and an empty
    // line come first.
    EXPECT_EQ(AuthorCaption("  Jo Smith\r\nwww.jo.example \r\n"), "Author:\n\nJo Smith\nwww.jo.example");
    // Empty text still gets the heading.
    EXPECT_EQ(AuthorCaption(""), "Author:\n\n");
}

TEST(MaterialLibraryUrls, BaseAndUpload)
{
    EXPECT_EQ(MaterialBaseUrl("https://m.example"), "https://m.example/Materials");
    // A trailing slash on the server address is not doubled.
    EXPECT_EQ(MaterialBaseUrl("https://m.example/"), "https://m.example/Materials");
    // The server's IP address and port are kept as given.
    EXPECT_EQ(MaterialUploadUrl("http://127.0.0.1:81"), "http://127.0.0.1:81/index.php?action=matupload");
}

// The scheme and host pass unchanged. In the path, these become uppercase %XX: spaces, quotes,
// "%", brackets, backslash, caret, backquote, braces, bar, "~", "_", "#", "?", control codes and
// non-ASCII bytes. ":", "/" and the sub-delimiters stay.
TEST(RequestUrl, EncodesNamesNotTheServer)
{
    struct Case
    {
        std::string url, sent;
    } cases[] = {
        {"http://h/Materials/Wood/Dark Oak.zip", "http://h/Materials/Wood/Dark%20Oak.zip"},
        {"http://h/Materials/Wood/Dark Oak_author.txt", "http://h/Materials/Wood/Dark%20Oak%5Fauthor.txt"},
        {"http://h:8080/M/a\"b%c<d>e[f]g\\h^i`j{k|l}m~n.jpg",
         "http://h:8080/M/a%22b%25c%3Cd%3Ee%5Bf%5Dg%5Ch%5Ei%60j%7Bk%7Cl%7Dm%7En.jpg"},
        // "#" and "?" would cut the name short
        {"http://h/M/No #1?.zip", "http://h/M/No%20%231%3F.zip"},
        // bytes outside ASCII and control codes
        {"http://h/M/Caf\xC3\xA9\t.zip", "http://h/M/Caf%C3%A9%09.zip"},
        {"http://h/M/\x7F", "http://h/M/%7F"},
        // ":" and "/" and the legal path characters stay
        {"http://h/M/a:b/c!$&'()*+,;=@.zip", "http://h/M/a:b/c!$&'()*+,;=@.zip"},
        // the host part stays, an IPv6 host with its brackets too
        {"http://[::1]:8080/M/x y", "http://[::1]:8080/M/x%20y"},
        {"https://h", "https://h"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EncodeRequestUrl(c.url), c.sent) << c.url;
}

TEST(RequestUrl, HostsAndReservedDomains)
{
    // The host comes back in lower case.
    EXPECT_EQ(UrlHost("http://Materials.Tarnwell.EXAMPLE/x"), "materials.tarnwell.example");
    // Credentials and the port are dropped.
    EXPECT_EQ(UrlHost("https://user:pw@host:81/x"), "host");
    // An IPv6 host loses its brackets.
    EXPECT_EQ(UrlHost("http://[::1]:8080/x"), "::1");
    // Only http and https addresses yield a host; another scheme, or none, gives an empty string.
    EXPECT_EQ(UrlHost("ftp://host/x"), "");
    EXPECT_EQ(UrlHost("host/x"), "");
    EXPECT_TRUE(IsReservedHost("updates.tarnwell.example"));
    // A name counts as reserved when it is the reserved name itself or a name under it, with a
    // trailing dot allowed. "example.com" and "myexample" do not end in a reserved label.
    EXPECT_TRUE(IsReservedHost("example"));
    EXPECT_TRUE(IsReservedHost("x.invalid."));
    EXPECT_FALSE(IsReservedHost("example.com"));
    EXPECT_FALSE(IsReservedHost("myexample"));
    // The loopback address is not reserved, which the web server tests depend on.
    EXPECT_FALSE(IsReservedHost("127.0.0.1"));
}

TEST(RequestUrl, ReservedAndForeignAddressesFailWithoutTraffic)
{
    // The reserved host fails with a lookup error, so this test needs no network.
    const THttpReply reserved = HttpGet("https://materials.tarnwell.example/Materials/toc.toc");
    EXPECT_FALSE(reserved.Ok);
    EXPECT_EQ(reserved.Error, "Could not resolve host: materials.tarnwell.example");
    const THttpReply file = HttpGet("file:///etc/passwd");
    EXPECT_FALSE(file.Ok);
    EXPECT_TRUE(file.Body.empty());
}

// --- archives -------------------------------------------------------------------------------

class ArchiveTest : public ::testing::Test
{
  protected:
    // Each test gets its own private folder inside the temporary parent.
    void SetUp() override { folder_ = MakePrivateFolder(parent_.Path()); }
    test_support::TTempFolder parent_{"cx-archive-test"};
    // The folder path ends in a separator, because the tests append file names to it directly.
    std::string folder_;
};

TEST_F(ArchiveTest, UploadArchiveHoldsOneDeflatedEntry)
{
    const std::vector<std::string> lines = {"# Standard material", "# Author: Jo", "Color = 1,0.5,0.25",
                                            std::string(4000, 'A')};
    const std::string zip = BuildUploadArchive("Red brick", "Stone, Walls", lines);
    // 4000 repeated 'A' bytes shrink below 1000 only if the entry is deflated rather than stored.
    EXPECT_LT(zip.size(), 1000u); // deflated
    const TArchiveEntry e = ReadFirstArchiveEntry(zip);
    EXPECT_EQ(e.Name, "Material.txt");
    // Title and categories come first as "#" lines, then the given lines. Every line ends in CRLF,
    // the last one included.
    EXPECT_EQ(e.Data, "# Title = Red brick\r\n# Categories = Stone, Walls\r\n# Standard material\r\n"
                      "# Author: Jo\r\nColor = 1,0.5,0.25\r\n" +
                          std::string(4000, 'A') + "\r\n");
}

TEST_F(ArchiveTest, UploadSizeLimit)
{
    // 25165824 bytes is 24 MiB; that size is allowed and one byte more is refused.
    EXPECT_FALSE(UploadArchiveTooLarge(25165824));
    EXPECT_TRUE(UploadArchiveTooLarge(25165825));
}

TEST_F(ArchiveTest, FirstEntryOnly)
{
    const std::string zip = test::MakeZip({{"first.txt", "Color = 1,1,1\r\n"}, {"second.txt", "other"}});
    // The second entry is ignored.
    EXPECT_EQ(ReadFirstArchiveEntry(zip).Data, "Color = 1,1,1\r\n");
    // An empty entry gives empty data, not an error.
    EXPECT_EQ(ReadFirstArchiveEntry(test::MakeZip({{"empty.txt", ""}})).Data, "");
}

TEST_F(ArchiveTest, DamagedArchivesFailClearly)
{
    const std::string good = test::MakeZip({{"Material.txt", std::string(20000, 'x') + "end"}});
    struct Case
    {
        const char* what;
        std::string zip;
    } cases[] = {
        {"truncated", good.substr(0, good.size() / 2)},
        {"cut before its directory ends", good.substr(0, good.size() - 5)},
        {"empty", ""},
        {"no zip", "<html>Not Found</html>"},
        {"no entry", test::MakeZip({})},
    };
    // Losing the last five bytes cuts into the end-of-central-directory record that closes a zip.
    // An archive with no entries fails too, rather than giving an empty result.
    for (const Case& c : cases)
        EXPECT_THROW(ReadFirstArchiveEntry(c.zip), EArchiveError) << c.what;
    std::string flipped = good;
    // The 30-byte local header plus the 12-byte name "Material.txt" make 42 bytes, so byte 44 is
    // the third byte of compressed data.
    flipped[44] = char(flipped[44] ^ 0x55); // inside the deflated data (after the 42-byte header)
    EXPECT_THROW(ReadFirstArchiveEntry(flipped), EArchiveError);
}

TEST_F(ArchiveTest, InflatingPastTheCapStops)
{
    // A 1 MiB cap, passed as the second argument.
    const int64_t cap = 1 << 20;
    // One byte over the cap, all zeros, deflates to under 4000 bytes, so only the inflated size
    // can trip the limit.
    const std::string bomb = test::MakeZip({{"Material.txt", std::string(size_t(cap) + 1, '\0')}});
    EXPECT_LT(bomb.size(), 4000u);
    try {
        ReadFirstArchiveEntry(bomb, cap);
        FAIL() << "no error";
    } catch (const EArchiveError& e) {
        EXPECT_NE(std::string(e.what()).find("more than 1048576 bytes"), std::string::npos) << e.what();
    }
    // A size exactly at the cap is still accepted.
    EXPECT_EQ(ReadFirstArchiveEntry(test::MakeZip({{"m", std::string(size_t(cap), '\0')}}), cap).Data.size(),
              size_t(cap));
    // an archive that states a small size still yields no more than the cap
    std::string liar = test::MakeZip({{"Material.txt", std::string(size_t(cap) * 3, '\0')}});
    // The header now claims 100 bytes for 3 MiB of data, and the read still fails.
    test::StateUncompressedSize(liar, 100);
    EXPECT_THROW(ReadFirstArchiveEntry(liar, cap), EArchiveError);
}

TEST_F(ArchiveTest, EntryNamesStayInsideTheFolder)
{
    struct Case
    {
        std::string entry, file;
    } cases[] = {
        {"../../evil.txt", "evil.txt"},   {"/etc/passwd", "passwd"}, {"..\\..\\win.txt", "win.txt"},
        {"c:boot.ini", "boot.ini"},       {"..", "Material.txt"},    {"dir/", "Material.txt"},
        {"Material.txt", "Material.txt"},
    };
    // Only the last part of the entry name is used, split at "/" or "\" and after a drive prefix.
    // A name with no usable file part, such as ".." or "dir/", is written as "Material.txt".
    for (const Case& c : cases) {
        // A fresh folder per case keeps the file count below from depending on earlier cases.
        const std::string folder = MakePrivateFolder(parent_.Path());
        const std::string path = ExtractFirstEntry(test::MakeZip({{c.entry, "Color = 1,1,1"}}), folder);
        EXPECT_EQ(path, folder + c.file) << c.entry;
        EXPECT_EQ(ReadAll(path), "Color = 1,1,1");
        // Exactly one file, so nothing landed beside it or in a subfolder.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.entry;
        fs::remove_all(folder);
    }
    struct stat st
    {
    };
    ASSERT_EQ(::stat(folder_.c_str(), &st), 0);
    // Only the owner may read, write or enter the private folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ArchiveTest, EntryNameWithANulByteIsRefused)
{
    // the name's length covers the NUL: checked whole, the file would be made as "evil.sh"
    std::string zip = test::MakeZip({{"evil.shX.txt", "#!/bin/sh\n"}});
    // The name appears twice, in the local header and in the central directory. Each copy gets the
    // NUL at offset 7, where the "X" was.
    for (size_t at = zip.find("evil.shX.txt"); at != std::string::npos; at = zip.find("evil.shX.txt", at))
        zip[at + 7] = '\0';
    EXPECT_THROW(ReadFirstArchiveEntry(zip), EArchiveError);
    EXPECT_THROW(ExtractFirstEntry(zip, folder_), EArchiveError);
    // Given the NUL inside its 12-byte name directly, the writer refuses as well.
    EXPECT_THROW(WriteFileInFolder(folder_, std::string("evil.sh\0.txt", 12), "x", "Material.txt"),
                 EArchiveError);
    // None of the three calls leaves a file.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 0);
}

TEST_F(ArchiveTest, NeverWritesThroughALinkOrOverAFile)
{
    const std::string outside = folder_ + "outside.txt";
    std::ofstream(outside) << "keep";
    const std::string inner = MakePrivateFolder(parent_.Path());
    // The target name already exists in the folder as a link to a file outside it.
    fs::create_symlink(outside, inner + "Material.txt");
    // Extraction fails instead of writing through the link, so the linked file keeps its text.
    EXPECT_THROW(ExtractFirstEntry(test::MakeZip({{"Material.txt", "evil"}}), inner), EArchiveError);
    EXPECT_EQ(ReadAll(outside), "keep");
    fs::remove_all(inner);
}

// A downloaded material's extraction (its definition, its embedded texture)
// failed at each file operation in turn, and with the disk filling up: each
// failure is an error that names the file and the reason, and no part of a
// file is left in the folder.
TEST_F(ArchiveTest, ExtractionFailsAtEveryStepWithNothingLeft)
{
    const std::string zip = test::MakeZip({{"Material.txt", std::string(30000, 'x')}});
    const TEmbeddedTexture texture{
        "Wood.png",
        "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAIAAACQd1PeAAAADElEQVQI12P4z8AAAAMBAQAY3Y2wAAAAAElFTkSuQmCC"};
    // Both writers go through the same check: the definition through ExtractFirstEntry, the
    // texture through SaveEmbeddedTexture.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which == 0 ? "the definition" : "the embedded texture");
        std::string error;
        // ForEachFailingStep gets four things: the folder, and a reset that deletes the written
        // file between runs. It also gets the run itself, which records any EArchiveError message,
        // and a check that receives the step that failed.
        test_support::ForEachFailingStep(
            folder_, [&] { fs::remove_all(folder_ + (which == 0 ? "Material.txt" : "Wood.png")); },
            [&] {
                error.clear();
                try {
                    if (which == 0)
                        ExtractFirstEntry(zip, folder_);
                    else
                        SaveEmbeddedTexture(texture, folder_);
                } catch (const EArchiveError& e) {
                    error = e.what();
                }
            },
            [&](const test_support::TFailedStep& step) {
                if (error.empty()) {
                    // A run with no error is accepted only when the failed step reports
                    // FailedCleanUp.
                    EXPECT_TRUE(step.FailedCleanUp());
                    return;
                }
                // Every error begins "Unable to write file " followed by the folder, and the
                // folder must be empty again.
                EXPECT_EQ(error.rfind("Unable to write file " + folder_, 0), 0u) << error;
                EXPECT_TRUE(fs::is_empty(folder_));
            });
    }
}

TEST_F(ArchiveTest, EmbeddedTextureFileNames)
{
    struct Case
    {
        std::string text;
        std::string file;
    } cases[] = {
        {"Texture = bricks.jpg\r\nTexture Data = QUJD\r\n", "bricks.png"},
        {"Texture Data = QUJD\r\n", "Texture.png"},
        {"Texture = ..\\..\\x.png\r\nTexture Data = QUJD\r\n", "x.png"},
        {"Texture = ../../.bashrc\nTexture Data = QUJD\n", ".bashrc.png"},
        {"Texture = ..\nTexture Data = QUJD\n", "Texture.png"},
        {"Texture = a.jpg\nTexture = b.tga\nTexture Data =  QUJD \nTexture Data = other\nTexture = c.jpg\n",
         "b.png"},
        {"Texture = noext\nTexture Data = QUJD\n", "noext.png"},
    };
    // Dot parts are stripped, so "../../.bashrc" keeps only ".bashrc", which counts as having no
    // extension. A bare ".." falls back to "Texture.png", as when no name is given. With several
    // lines, the last "Texture =" before the first "Texture Data =" wins. The data value loses its
    // surrounding blanks, and later lines are ignored.
    for (const Case& c : cases) {
        // The name is the last path part of the "Texture =" value, with any extension replaced by
        // ".png".
        const auto t = FindEmbeddedTexture(c.text);
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(t->FileName, c.file) << c.text;
        EXPECT_EQ(t->Base64, "QUJD") << c.text;
    }
    // A name without data gives no texture.
    EXPECT_FALSE(FindEmbeddedTexture("Texture = a.jpg\r\nColor = 1,1,1\r\n").has_value());
    // A line starting with a blank is not read as the data key.
    EXPECT_FALSE(FindEmbeddedTexture(" Texture Data = QUJD").has_value());
}

TEST_F(ArchiveTest, SavedTextureKeepsItsBytes)
{
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + std::string(300, '\x7F');
    TEmbeddedTexture t{"bricks.png", ""};
    // The test encodes the bytes itself, so the check does not depend on an encoder from the code
    // under test.
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each group of three bytes becomes a 24-bit value and four 6-bit digits, with "=" where bytes
    // are missing. The 311 bytes give 103 full groups and a last group of 2, which ends in one
    // "=".
    for (size_t i = 0; i < jpeg.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(jpeg[i])) << 16;
        v |= i + 1 < jpeg.size() ? uint32_t(uint8_t(jpeg[i + 1])) << 8 : 0;
        v |= i + 2 < jpeg.size() ? uint32_t(uint8_t(jpeg[i + 2])) : 0;
        t.Base64 += digits[(v >> 18) & 63];
        t.Base64 += digits[(v >> 12) & 63];
        t.Base64 += i + 1 < jpeg.size() ? digits[(v >> 6) & 63] : '=';
        t.Base64 += i + 2 < jpeg.size() ? digits[v & 63] : '=';
        // i steps by three, so i % 60 == 57 falls after every twentieth group and puts a CRLF
        // after each 80 digits.
        if (i % 60 == 57) t.Base64 += "\r\n"; // line breaks inside the data are skipped
    }
    const std::string path = SaveEmbeddedTexture(t, folder_);
    EXPECT_EQ(path, folder_ + "bricks.png");
    // The file holds the decoded bytes, NULs included.
    EXPECT_EQ(ReadAll(path), jpeg);
    // the same name again is a new file, never an overwrite
    EXPECT_THROW(SaveEmbeddedTexture(t, folder_), EArchiveError);
    EXPECT_EQ(ReadAll(path), jpeg);
    // Each of these is refused: a character outside the alphabet, a length that is not a multiple
    // of four, and padding in the middle.
    for (const char* bad : {"!!!", "QUJ", "QU=D"})
        EXPECT_THROW(SaveEmbeddedTexture({"y.png", bad}, folder_), EArchiveError) << bad;
    // A refused texture leaves no file behind.
    EXPECT_FALSE(fs::exists(folder_ + "y.png"));
}
