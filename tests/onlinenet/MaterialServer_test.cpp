// The material library's files fetched from a web server on the loopback
// interface: the index, previews, archives (good and hostile) and uploads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "codecs/VecImage.h"
#include "online/client/MaterialArchive.h"
#include "online/net/MaterialLibrary.h"
#include "scene/Helpers.h"
#include "scene/Textures.h"
#include "tests/common/LocalWebServer.h"
#include "tests/common/TestFolder.h"
#include "tests/common/ZipFixture.h"

using namespace cx;
using cx::test::TLocalWebServer;
using cx::test::TRoute;
namespace fs = std::filesystem;

namespace {

using test_support::ReadAll;

TClountMatItem Item(const TLocalWebServer& server, const std::string& stem)
{
    const std::string s = server.Root() + "/Materials/" + stem;
    return {s + ".zip", s + ".jpg", s + "_author.txt"};
}

// Gives each test a web server and a private temporary folder of its own. Both are made fresh and
// removed after the test, so no test sees another's routes, request log or files.
class MaterialServer : public ::testing::Test
{
  protected:
    void SetUp() override { folder_ = MakePrivateFolder(GetTempDir()); }
    void TearDown() override { ShellDeleteFile(folder_); }
    TLocalWebServer server_;
    std::string folder_;
};

} // namespace

TEST_F(MaterialServer, IndexFromTheServer)
{
    // The escape bytes ahead of "/Wood" must not become part of the first name. Leading "./" nests
    // Dark Oak under Wood, the blanks around Plank are trimmed, and the empty line adds no node,
    // so the count is Wood, Dark Oak, Plank, Metal and Steel: 5.
    server_.Set("/Materials/toc.toc",
                "\xEF\xBB\xBF/Wood\r\n./Dark Oak\r\n  Plank  \r\n\r\n/Metal\r\nSteel\r\n");
    const std::string base = MaterialBaseUrl(server_.Root());
    TIndexReply index = FetchMaterialIndex(base, test::LoopbackOptions());
    ASSERT_TRUE(index.Ok) << index.Error;
    ASSERT_EQ(index.Nodes.size(), 5u);
    EXPECT_EQ(index.Nodes[0].Name, "Wood");
    EXPECT_EQ(index.Nodes[2].Item.URL, base + "/Wood/Dark Oak/Plank.zip");
    // Reading the index must request nothing but the index itself: no previews, no archives.
    EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/Materials/toc.toc"});

    // A 404 must fail even though its body would parse as a valid index.
    server_.Set("/Materials/toc.toc", "/Wood", 404);
    index = FetchMaterialIndex(base, test::LoopbackOptions());
    EXPECT_FALSE(index.Ok);
    EXPECT_TRUE(index.Nodes.empty());
    EXPECT_EQ(index.Error, "HTTP/1.1 404 Not Found");

    // One byte over MaxIndexBytes is refused outright, and no partial tree is kept.
    server_.Set("/Materials/toc.toc", std::string(size_t(MaxIndexBytes) + 1, 'a'));
    index = FetchMaterialIndex(base, test::LoopbackOptions());
    EXPECT_FALSE(index.Ok);
    EXPECT_TRUE(index.Nodes.empty());
}

TEST_F(MaterialServer, IndexNamesNeverLeadAboveTheLibrary)
{
    // the client would drop the dot parts and ask for "/admin.zip"
    server_.Set("/admin.zip", test::MakeZip({{"Material.txt", "Color = r:1 g:0 b:0\r\n"}}));
    server_.Set("/admin.jpg", "\xFF\xD8\xFF\xE0 picture");
    const std::string base = MaterialBaseUrl(server_.Root());
    // Four ways to climb out of "/Materials/": dot parts inside a material name, "./.." lines that
    // climb out of categories, a top category "/..", and percent-encoded dots.
    for (const std::string index :
         {"/Wood\r\nOak\r\nx/../../../admin\r\n", "/Wood\r\n./..\r\n./..\r\nadmin\r\n", "/..\r\nadmin\r\n",
          "/Wood\r\n%2e%2e/%2E%2E/admin\r\n"}) {
        server_.ClearLog();
        server_.Set("/Materials/toc.toc", index);
        const TIndexReply reply = FetchMaterialIndex(base, test::LoopbackOptions());
        // Every material the reply names is still fetched. The request log then proves that no
        // preview or archive request left the library, even if a node slipped through.
        for (const TMaterialIndexNode& n : reply.Nodes) {
            if (!n.IsMaterial) continue;
            FetchPreview(n.Item, test::LoopbackOptions());
            TTransferOutcome outcome;
            FetchArchive(n.Item, test::LoopbackOptions(), outcome);
        }
        // Printing the index on failure shows which of the four cases went wrong.
        EXPECT_FALSE(reply.Ok) << index;
        EXPECT_NE(reply.Error.find("names an address outside the library"), std::string::npos) << reply.Error;
        for (const std::string& target : server_.Requests())
            EXPECT_TRUE(target.starts_with("/Materials/")) << target << " from " << index;
    }
}

TEST_F(MaterialServer, PreviewAsksForTheAuthorOnlyAfterTheThumbnail)
{
    const std::string jpeg = "\xFF\xD8\xFF\xE0 picture";
    server_.Set("/Materials/Wood/Dark Oak.jpg", jpeg);
    server_.Set("/Materials/Wood/Dark Oak_author.txt", "  Jo Smith \r\n");
    TPreviewReply p = FetchPreview(Item(server_, "Wood/Dark Oak"), test::LoopbackOptions());
    EXPECT_TRUE(p.ThumbOk);
    EXPECT_EQ(p.Thumbnail, jpeg);
    EXPECT_TRUE(p.AuthorOk);
    EXPECT_EQ(AuthorCaption(p.Author), "Author:\n\nJo Smith");
    // The space reaches the wire as %20 and the underscore as %5F, and the thumbnail is requested
    // before the author text.
    EXPECT_EQ(server_.Requests(), (std::vector<std::string>{"/Materials/Wood/Dark%20Oak.jpg",
                                                            "/Materials/Wood/Dark%20Oak%5Fauthor.txt"}));

    // no thumbnail: the author text is not asked for
    server_.ClearLog();
    p = FetchPreview(Item(server_, "Wood/None"), test::LoopbackOptions());
    EXPECT_FALSE(p.ThumbOk);
    EXPECT_FALSE(p.AuthorOk);
    EXPECT_EQ(server_.Requests(), std::vector<std::string>{"/Materials/Wood/None.jpg"});

    // thumbnail without author text: the picture stays
    server_.Set("/Materials/Wood/Alone.jpg", jpeg);
    p = FetchPreview(Item(server_, "Wood/Alone"), test::LoopbackOptions());
    EXPECT_TRUE(p.ThumbOk);
    EXPECT_FALSE(p.AuthorOk);
    // The error that is kept belongs to the author request, while the thumbnail fetched before it
    // stays valid.
    EXPECT_EQ(p.Error, "HTTP/1.1 404 Not Found");
}

TEST_F(MaterialServer, DownloadedMaterialText)
{
    const std::string text =
        "# Title = Oak\r\n# Categories = Wood\r\n# Standard material\r\nColor = 0.5,0.25,0\r\n";
    server_.Set("/Materials/Wood/Oak.zip", test::MakeZip({{"Material.txt", text}}));
    TMaterialDownload d = DownloadMaterial(Item(server_, "Wood/Oak"), test::LoopbackOptions());
    ASSERT_TRUE(d.Ok) << d.Error;
    EXPECT_EQ(ReadAll(d.TextFile), text);
    // Folder ends with a separator, and its parent_path is the folder itself without that
    // separator. Equal parents therefore mean the text file lies directly inside Folder.
    EXPECT_EQ(fs::path(d.TextFile).parent_path(), fs::path(d.Folder).parent_path());
    ShellDeleteFile(d.Folder);

    // an empty first entry is an empty material text
    server_.Set("/Materials/Wood/Empty.zip", test::MakeZip({{"Material.txt", ""}}));
    d = DownloadMaterial(Item(server_, "Wood/Empty"), test::LoopbackOptions());
    ASSERT_TRUE(d.Ok) << d.Error;
    EXPECT_EQ(ReadAll(d.TextFile), "");
    ShellDeleteFile(d.Folder);

    // no Content-Length
    TRoute chunked;
    // Without Content-Length, the 50-byte chunks must be joined until the chunked body ends.
    chunked.Body = test::MakeZip({{"Material.txt", text}});
    chunked.Chunked = true;
    chunked.ChunkSize = 50;
    server_.Set("/Materials/Wood/Chunked.zip", chunked);
    d = DownloadMaterial(Item(server_, "Wood/Chunked"), test::LoopbackOptions());
    ASSERT_TRUE(d.Ok) << d.Error;
    EXPECT_EQ(ReadAll(d.TextFile), text);
    ShellDeleteFile(d.Folder);
}

TEST_F(MaterialServer, HostileArchivesAreRefused)
{
    // Cutting the archive in half keeps its start but loses its end, so the truncated file is not
    // a readable zip archive.
    const std::string good = test::MakeZip({{"Material.txt", std::string(50000, 'c')}});
    server_.Set("/Materials/M/Truncated.zip", good.substr(0, good.size() / 2));
    server_.Set("/Materials/M/Bomb.zip",
                test::MakeZip({{"Material.txt", std::string(size_t(MaxMaterialTextBytes) + 1, '\0')}}));
    server_.Set("/Materials/M/Gone.zip", "", 404);
    server_.Set("/Materials/M/Page.zip", "<html>maintenance</html>");
    struct Case
    {
        const char* stem;
        const char* error;
    } cases[] = {
        {"M/Truncated", "The material archive is damaged or is no zip archive"},
        {"M/Bomb", "The material archive unpacks to more than 67108864 bytes"},
        {"M/Gone", "HTTP/1.1 404 Not Found"},
        {"M/Page", "The material archive is damaged or is no zip archive"},
    };
    for (const Case& c : cases) {
        const TMaterialDownload d = DownloadMaterial(Item(server_, c.stem), test::LoopbackOptions());
        EXPECT_FALSE(d.Ok) << c.stem;
        EXPECT_EQ(d.Error, c.error) << c.stem;
        // A failed download may or may not have made its folder. When it did, the folder must be
        // empty: no partial text is left behind.
        if (!d.Folder.empty()) {
            // nothing was left behind
            EXPECT_EQ(std::distance(fs::directory_iterator(d.Folder), fs::directory_iterator()), 0) << c.stem;
            ShellDeleteFile(d.Folder);
        }
    }
}

TEST_F(MaterialServer, EntryNamedOutsideItsFolderStaysInside)
{
    // The entry's "../" would place the file beside the download folder rather than inside it.
    server_.Set("/Materials/M/Escape.zip", test::MakeZip({{"../evil.txt", "Color = 1,1,1"}}));
    const TMaterialDownload d = DownloadMaterial(Item(server_, "M/Escape"), test::LoopbackOptions());
    ASSERT_TRUE(d.Ok) << d.Error;
    EXPECT_EQ(d.TextFile, d.Folder + "evil.txt");
    // With Folder ending in a separator, one parent_path gives the folder and a second gives the
    // folder above it, which is where "../evil.txt" would have landed.
    EXPECT_FALSE(fs::exists(fs::path(d.Folder).parent_path().parent_path() / "evil.txt"));
    ShellDeleteFile(d.Folder);
}

TEST_F(MaterialServer, TextureOfAMaterialForTheHost)
{
    // The texture's backslashed "..\\..\\" parts are dropped and the file goes into the given
    // folder as "bricks.png". The bytes written are the decoded Texture Data, unchanged.
    TXKTSingleImage picture = TXKTSingleImage::CreateFromParams(16, 8);
    const std::vector<uint8_t> jpeg = picture.SaveToMemory("jpg");
    const std::string text = "# Standard material\r\nTexture = ..\\..\\bricks.jpg\r\nTexture Data = " +
                             Base64Encode(jpeg.data(), jpeg.size()) + "\r\nColor = 1,1,1\r\n";
    server_.Set("/Materials/Stone/Bricks.zip", test::MakeZip({{"Material.txt", text}}));
    TTextureDownload d =
        DownloadMaterialTexture(Item(server_, "Stone/Bricks"), folder_, test::LoopbackOptions());
    ASSERT_TRUE(d.Ok) << d.Error;
    EXPECT_EQ(d.TexturePath, folder_ + "bricks.png");
    EXPECT_EQ(ReadAll(d.TexturePath), std::string(jpeg.begin(), jpeg.end()));

    // no texture data: no file, no error
    server_.Set("/Materials/Stone/Plain.zip", test::MakeZip({{"Material.txt", "Texture = a.jpg\r\n"}}));
    // A Texture line without Texture Data is no error; there is simply no file to write.
    d = DownloadMaterialTexture(Item(server_, "Stone/Plain"), folder_, test::LoopbackOptions());
    EXPECT_FALSE(d.Ok);
    EXPECT_TRUE(d.Error.empty());
    EXPECT_TRUE(d.TexturePath.empty());

    d = DownloadMaterialTexture(Item(server_, "Stone/Missing"), folder_, test::LoopbackOptions());
    EXPECT_FALSE(d.Ok);
    EXPECT_EQ(d.Error, "HTTP/1.1 404 Not Found");
}

TEST_F(MaterialServer, UploadSucceedsOnlyWith200AndTheMark)
{
    const std::string archive = BuildUploadArchive("Oak", "Wood", {"# Standard material", "Color = 1,1,1"});
    const std::string url = MaterialUploadUrl(server_.Root());
    TUploadReply u = SendMaterialArchive(url, archive, test::LoopbackOptions());
    EXPECT_TRUE(u.Ok) << u.Error;
    ASSERT_EQ(server_.Uploads().size(), 1u);
    const test::TUpload up = server_.Uploads()[0];
    EXPECT_EQ(up.FileName, "Material.zip");
    EXPECT_EQ(up.ContentType, "Application/octet-string");
    const TArchiveEntry entry = ReadFirstArchiveEntry(up.Content);
    EXPECT_EQ(entry.Name, "Material.txt");
    EXPECT_EQ(entry.Data.rfind("# Title = Oak\r\n# Categories = Wood\r\n", 0), 0u);

    // A 500 fails even though its body carries the "!SUCCESS:" mark.
    server_.SetUploadReply(500, "<html>!SUCCESS: but broken</html>");
    u = SendMaterialArchive(url, archive, test::LoopbackOptions());
    EXPECT_FALSE(u.Ok);
    EXPECT_EQ(u.Error, "HTTP/1.1 500 Internal Server Error");

    // A 200 without the mark fails too, so success needs both the status and the mark.
    server_.SetUploadReply(200, "<html>Sorry</html>");
    EXPECT_FALSE(SendMaterialArchive(url, archive, test::LoopbackOptions()).Ok);
}
