// The extension's online material browser (offscreen) against a web server
// on 127.0.0.1 inside the test: the tree, the preview, "Use this texture"
// handing the extracted file to the host script, failures in the caption,
// closing during a download, and the window's own placement values.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include "extension/ui/CloudMatWindow.h"
#include "store/Registry.h"
#include "tests/common/IndexFixtures.h"
#include "tests/common/LocalWebServer.h"
#include "tests/common/QtEventWait.h"
#include "tests/common/ZipFixture.h"
#include "tests/extensionui/QtExtensionFixture.h"

using namespace cx::ext;
using namespace cx::ext::testing;
using cx::test::TLocalWebServer;
using cx::test::TRoute;

namespace {

std::string Jpeg()
{
    QImage image(48, 24, QImage::Format_RGB32);
    image.fill(QColor(90, 120, 150));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes.toStdString();
}

std::string Base64(const std::string& bytes)
{
    return QByteArray::fromStdString(bytes).toBase64().toStdString();
}

class CloudMatWindowTest : public QtExtensionTest
{
  protected:
    void SetUp() override
    {
        QtExtensionTest::SetUp();
        BrowserRequestOptions() = cx::test::LoopbackOptions();
        cx::RegWriteString("MaterialServerURL", server_.Root());
        server_.Set("/Materials/toc.toc", "/Wood\r\n./Oak\r\nDark Oak\r\n/Metal\r\nSteel\r\n");
        server_.Set("/Materials/Wood/Oak/Dark Oak.jpg", jpeg_);
        server_.Set("/Materials/Wood/Oak/Dark Oak_author.txt", "Jo\r\n");
        server_.Set(
            "/Materials/Wood/Oak/Dark Oak.zip",
            cx::test::MakeZip({{"Material.txt", "# Standard material\r\nTexture = ..\\..\\bricks.jpg\r\n"
                                                "Texture Data = " +
                                                    Base64(jpeg_) + "\r\n"}}));
    }
    void TearDown() override
    {
        QtExtensionTest::TearDown();
        BrowserRequestOptions() = cx::THttpOptions();
    }

    TCloudMatWindow& Open()
    {
        GiveSketchupWindowHandle("", "1", "");
        TCloudMatWindow* b = qt_.Browser();
        EXPECT_NE(b, nullptr);
        EXPECT_TRUE(WaitIdle());
        return *b;
    }
    bool WaitIdle(int ms = 60000)
    {
        return cx::testing_qt::RunEventsUntil([this] { return qt_.Browser() && qt_.Browser()->Idle(); }, ms);
    }
    void Choose(TCloudMatWindow& b, const std::string& path)
    {
        QTreeWidgetItem* node = b.NodeAt(path);
        ASSERT_NE(node, nullptr) << path;
        b.CategoryTree->setCurrentItem(node);
        ASSERT_TRUE(WaitIdle());
    }
    std::vector<std::string> ScriptCalls() const { return events_.With("script:"); }

    TLocalWebServer server_;
    std::string jpeg_ = Jpeg();
};

} // namespace

TEST_F(CloudMatWindowTest, UseThisTextureHandsTheFileToTheScript)
{
    TCloudMatWindow& b = Open();
    EXPECT_EQ(b.windowTitle(), "Candelorix Cloud Materials");
    EXPECT_EQ(b.UseButton->text(), "Use this texture");
    EXPECT_EQ(b.CategoryTree->topLevelItemCount(), 2);
    EXPECT_FALSE(b.UseButton->isEnabled());
    Choose(b, "Wood/Oak/Dark Oak");
    EXPECT_FALSE(b.Thumbnail->pixmap().isNull());
    EXPECT_EQ(b.AuthorLabel->text(), "Author:\n\nJo");
    ASSERT_TRUE(b.UseButton->isEnabled());

    b.UseButton->click();
    EXPECT_FALSE(b.UseButton->isEnabled());
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(ScriptCalls().size(), 1u);
    EXPECT_EQ(ScriptCalls()[0], "CandelorixV4.useMaterial(\"" + ExtensionState.DownloadedTexturePath + "\")");
    EXPECT_EQ(fs::path(ExtensionState.DownloadedTexturePath).filename(), "bricks.png");
    EXPECT_EQ(ReadFile(ExtensionState.DownloadedTexturePath), jpeg_);
    EXPECT_TRUE(b.UseButton->isEnabled());
    EXPECT_EQ(server_.Requests().back(), "/Materials/Wood/Oak/Dark%20Oak.zip");

    // the extracted files go with the window
    const std::string path = ExtensionState.DownloadedTexturePath;
    ResetExtension();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(CloudMatWindowTest, FailuresAreToldInTheCaption)
{
    server_.Set("/Materials/Wood/Oak/Dark Oak_author.txt", "", 404);
    TCloudMatWindow& b = Open();
    Choose(b, "Wood/Oak/Dark Oak");
    EXPECT_FALSE(b.Thumbnail->pixmap().isNull()); // the picture stays
    EXPECT_EQ(b.AuthorLabel->text(), "Author:");
    EXPECT_EQ(b.windowTitle(), "HTTP/1.1 404 Not Found");

    // a material without texture data: no file, no call, no message
    server_.Set("/Materials/Metal/Steel.zip",
                cx::test::MakeZip({{"Material.txt", "Texture = steel.jpg\r\n"}}));
    b.setWindowTitle("Candelorix Cloud Materials");
    Choose(b, "Metal/Steel");
    b.UseButton->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(ScriptCalls().empty());
    EXPECT_EQ(b.windowTitle(), "Candelorix Cloud Materials");

    // a damaged archive
    server_.Set("/Materials/Metal/Steel.zip", "PK\x03\x04 broken");
    b.setWindowTitle("Candelorix Cloud Materials");
    b.UseButton->click();
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(ScriptCalls().empty());
    EXPECT_EQ(b.windowTitle(), "The material archive is damaged or is no zip archive");

    // an index that cannot be read: an empty tree, the reason in the caption
    b.CloseWindow();
    server_.Set("/Materials/toc.toc", "", 404);
    Open();
    EXPECT_EQ(b.CategoryTree->topLevelItemCount(), 0);
    EXPECT_FALSE(b.WaitBox->isVisible());
    EXPECT_EQ(b.windowTitle(), "HTTP/1.1 404 Not Found");
    EXPECT_TRUE(qt_.TakeMessages().empty());
}

TEST_F(CloudMatWindowTest, ABurstThenATrickleEndsTheWaitAndIsTold)
{
    // 20,000 bytes at once, then a byte a second: fast on average for
    // minutes, stalled all the same
    server_.Set(
        "/Materials/toc.toc",
        cx::test::BurstThenTrickle(std::string(20000, '\n'), "/Wood\r\nOak1\r\n" + std::string(600, '\n')));
    BrowserRequestOptions().LowSpeedBytesPerSec = 64;
    BrowserRequestOptions().LowSpeedTimeMs = 1000;
    BrowserRequestOptions().TotalTimeoutMs = 300000;
    GiveSketchupWindowHandle("", "1", "");
    TCloudMatWindow* b = qt_.Browser();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(WaitIdle(20000)) << "the wait box stayed";
    EXPECT_FALSE(b->WaitBox->isVisible());
    EXPECT_EQ(b->CategoryTree->topLevelItemCount(), 0);
    EXPECT_EQ(b->windowTitle(), "Operation too slow: less than 64 bytes per second for 1 second");
}

TEST_F(CloudMatWindowTest, ADeeplyNestedIndexIsRefusedEveryShowing)
{
    // 4 MB of nested categories: the second showing once emptied a tree
    // 800,000 levels deep, recursively
    server_.Set("/Materials/toc.toc", cx::test::DeeplyNestedIndex());
    for (int showing = 0; showing < 2; ++showing) {
        TCloudMatWindow& b = Open();
        EXPECT_EQ(b.CategoryTree->topLevelItemCount(), 0);
        EXPECT_FALSE(b.WaitBox->isVisible());
        EXPECT_EQ(b.windowTitle(), "The material index nests deeper than 32 levels (line 33)");
        b.CloseWindow();
    }
    EXPECT_TRUE(qt_.TakeMessages().empty());
}

TEST_F(CloudMatWindowTest, ClosingDuringADownloadHandsNothingOver)
{
    TRoute slow;
    slow.Chunked = true;
    slow.Endless = true;
    slow.ChunkDelayMs = 30;
    server_.Set("/Materials/Wood/Oak/Dark Oak.zip", slow);
    TCloudMatWindow& b = Open();
    Choose(b, "Wood/Oak/Dark Oak");
    b.UseButton->click();
    ASSERT_TRUE(b.Downloading());
    // the download runs a while
    cx::testing_qt::RunEventsUntil([] { return false; }, 150);
    b.CloseWindow();
    EXPECT_FALSE(b.IsShown());
    EXPECT_FALSE(b.Downloading());
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(ScriptCalls().empty());
    EXPECT_TRUE(ExtensionState.DownloadedTexturePath.empty());
}

TEST_F(CloudMatWindowTest, ShownAgainReadsTheIndexOnce)
{
    TCloudMatWindow& b = Open();
    ShowCloudMat(); // already shown: not read again
    ASSERT_TRUE(WaitIdle());
    b.CloseWindow();
    Open();
    ShowCloudMat();
    ASSERT_TRUE(WaitIdle());
    const auto requests = server_.Requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/Materials/toc.toc"), 2);
    EXPECT_EQ(b.CategoryTree->topLevelItemCount(), 2);
}

TEST_F(CloudMatWindowTest, PlacementUnderItsOwnNamesUnlessFarOffToTheLeft)
{
    TCloudMatWindow& b = Open();
    b.move(-999, 30);
    b.resize(340, 560);
    b.CloseWindow();
    EXPECT_EQ(cx::RegReadInteger("xCloundWinLeft", 0), -999);
    EXPECT_EQ(cx::RegReadInteger("xCloundWinHeight", 0), 560);
    EXPECT_EQ(cx::RegReadInteger("CloundWinLeft", 12345), 12345); // the renderer's stay its own
    Open();
    b.move(-1000, 30);
    b.CloseWindow();
    EXPECT_EQ(cx::RegReadInteger("xCloundWinLeft", 0), -999);
}

// A value of the store that the browser cannot take for its place is told
// in its caption, where it tells what it cannot do, and stays as it is.
// Once the extension read the default without a word.
TEST_F(CloudMatWindowTest, AStoredPlacementItCannotTakeIsToldInTheCaption)
{
    cx::TakeSettingsStoreProblems(); // (earlier tests' own)
    cx::RegWriteString("xCloundWinWidth", "wide");
    TCloudMatWindow& b = Open();
    EXPECT_EQ(
        b.windowTitle().toStdString(),
        "These lines of the settings store \"" + cx::RegistryFilePath() +
            "\" could not be taken; their settings keep their defaults, and the lines stay as they are "
            "until the settings are changed: \"xCloundWinWidth\"=\"wide\" (stored as text, not as a whole "
            "number)");
    EXPECT_EQ(b.CategoryTree->topLevelItemCount(), 2); // the library is read all the same
    EXPECT_EQ(cx::RegValueType("xCloundWinWidth"), 1);
}
