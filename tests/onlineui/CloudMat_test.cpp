// The online material browser and the transfer window, offscreen, against a
// web server on 127.0.0.1 inside the test.
#include "online/ui/CloudMat.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "control/WindowPorts.h"
#include "online/client/MaterialArchive.h"
#include "online/ui/UploadStatus.h"
#include "runstate/RunState.h"
#include "scene/Material.h"
#include "store/Registry.h"
#include "tests/common/IndexFixtures.h"
#include "tests/common/LocalWebServer.h"
#include "tests/common/QtTestApp.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "tests/common/ZipFixture.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using test::TLocalWebServer;
using test::TRoute;
using testing_qt::App;
using testing_qt::RunEventsUntil;

std::string Jpeg(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(150, 90, 40));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    return bytes.toStdString();
}

// "./Oak" nests Oak under Wood and "../Pine" climbs back out of Oak. Pine is therefore Oak's
// sibling, Wood gets 2 children, and Metal is a second top category.
const std::string Index = "/Wood\r\n./Oak\r\nOak1\r\n../Pine\r\nPine1\r\n/Metal\r\nSteel\r\n";

// A material editor stand-in: what the browser handed over.
struct TEditorStandIn
{
    // Count of hand-overs; the tests expect 0 or 1.
    int applied = 0;
    std::string file;       // the file handed over
    std::string definition; // its text
    bool fileThereDuringApply = false;
    // Stays -1 until the taker runs, so a 0 here proves that it ran with nothing paused.
    int32_t pauseDepthDuringApply = -1;

    // Shows a material to apply a download to, or none.
    void Show(bool shown)
    {
        // An empty taker means no editor is open, which is how tests disable the Use button or
        // close the editor mid-download.
        if (!shown) {
            SetCloudMaterialTaker({});
            return;
        }
        SetCloudMaterialTaker([this](const std::string& definitionFile) {
            ++applied;
            file = definitionFile;
            std::ifstream in(file, std::ios::binary);
            definition.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            fileThereDuringApply = fs::exists(file);
            pauseDepthDuringApply = RunState.PauseDepth.load();
        });
    }
    void Install() { Show(true); }
    ~TEditorStandIn() { SetCloudMaterialTaker({}); }
};

class CloudMatTest : public test_support::TDocumentTest
{
  protected:
    // Points the browser's server setting at this test's server and serves an index, one thumbnail
    // with author text, and one archive. Only Wood/Oak/Oak1 has all of them; the other materials
    // answer 404 until a test adds routes.
    void SetUp() override
    {
        App(doc);
        InstallMainWindow(nullptr);
        Window().Clear();
        SetCloudMaterialTaker({});
        RegWriteString("MaterialServerURL", server_.Root());
        server_.Set("/Materials/toc.toc", Index);
        server_.Set("/Materials/Wood/Oak/Oak1.jpg", Jpeg(64, 32));
        server_.Set("/Materials/Wood/Oak/Oak1_author.txt", "  Jo Smith\r\n");
        server_.Set(
            "/Materials/Wood/Oak/Oak1.zip",
            test::MakeZip({{"Material.txt", "# Title = Oak1\r\n# Categories = Wood\r\n# Standard material\r\n"
                                            "Color = r:0.5 g:0.25 b:0\r\n"}}));
        // Must be set before the windows are created and reset in TearDown, or later tests inherit
        // the loopback options.
        OnlineTransferOptions() = test::LoopbackOptions();
        CreateOnlineWindows(nullptr);
    }
    void TearDown() override
    {
        // Runs before the options reset and before the server member is destroyed.
        DestroyOnlineWindows();
        SetCloudMaterialTaker({});
        OnlineTransferOptions() = THttpOptions();
    }
    static THeadlessMainWindow& Window() { return dynamic_cast<THeadlessMainWindow&>(MainWindow()); }

    // Shows the browser with its tree read.
    void OpenBrowser()
    {
        ShowCloudMaterials();
        // Waits up to 60000 ms for the index to finish loading, whether it succeeds or fails.
        ASSERT_TRUE(RunEventsUntil([] { return !frmCloudMat->IndexLoading(); }, 60000));
    }
    // Finds a node by exact text, level by level. An empty name stops the walk at the node reached
    // so far, and a missing level gives nullptr. If two children share a name, the last one wins.
    QTreeWidgetItem* Node(const QString& top, const QString& sub = {}, const QString& leaf = {})
    {
        QTreeWidget* t = frmCloudMat->CategoryTree;
        for (int i = 0; i < t->topLevelItemCount(); ++i) {
            QTreeWidgetItem* n = t->topLevelItem(i);
            if (n->text(0) != top) continue;
            for (const QString& name : {sub, leaf}) {
                // The loop runs twice, for sub and leaf, so at most three levels are reached.
                if (name.isEmpty()) return n;
                QTreeWidgetItem* found = nullptr;
                for (int c = 0; c < n->childCount(); ++c)
                    if (n->child(c)->text(0) == name) found = n->child(c);
                if (!found) return nullptr;
                n = found;
            }
            return n;
        }
        return nullptr;
    }
    void Select(QTreeWidgetItem* node)
    {
        // Changing the current item starts the preview fetch, so the wait below covers both the
        // thumbnail and the author request.
        frmCloudMat->CategoryTree->setCurrentItem(node);
        ASSERT_TRUE(RunEventsUntil([] { return !frmCloudMat->PreviewLoading(); }, 60000));
    }
    // A download belongs to the browser and an upload to the status window; done means both are
    // idle.
    static bool TransferDone() { return !frmCloudMat->Downloading() && !frmUploadStatus->Busy(); }

    TLocalWebServer server_;
    cx::test_support::TTestFolder configDir_{"cx-cloudmat-test"};
};

TEST_F(CloudMatTest, TreeFilledFromTheIndex)
{
    OpenBrowser();
    EXPECT_EQ(frmCloudMat->windowTitle(), "Candelorix Cloud Materials");
    EXPECT_FALSE(frmCloudMat->WaitBox->isVisible());
    EXPECT_TRUE(frmCloudMat->CategoryTree->isEnabled());
    QTreeWidget* t = frmCloudMat->CategoryTree;
    ASSERT_EQ(t->topLevelItemCount(), 2);
    EXPECT_EQ(t->topLevelItem(0)->text(0), "Wood");
    EXPECT_EQ(t->topLevelItem(0)->childCount(), 2);
    ASSERT_NE(Node("Wood", "Oak", "Oak1"), nullptr);
    ASSERT_NE(Node("Wood", "Pine", "Pine1"), nullptr);
    ASSERT_NE(Node("Metal", "Steel"), nullptr);
    EXPECT_FALSE(frmCloudMat->ItemOf(Node("Wood")).has_value());
    EXPECT_EQ(frmCloudMat->ItemOf(Node("Metal", "Steel"))->URL,
              server_.Root() + "/Materials/Metal/Steel.zip");

    // shown again: the index is read again and shown once
    ShowCloudMaterials();
    ShowCloudMaterials();
    ASSERT_TRUE(RunEventsUntil([] { return !frmCloudMat->IndexLoading(); }, 60000));
    // The condition is never true, so this simply runs events for 100 ms, letting any late
    // duplicate fill arrive.
    RunEventsUntil([] { return false; }, 100);
    EXPECT_EQ(t->topLevelItemCount(), 2);
    EXPECT_EQ(Node("Wood")->childCount(), 2);
}

TEST_F(CloudMatTest, UnreadableIndexLeavesAnEmptyTree)
{
    // The 404 body would parse as a valid index; only the status decides.
    server_.Set("/Materials/toc.toc", "/Wood\r\nOak\r\n", 404);
    OpenBrowser();
    EXPECT_EQ(frmCloudMat->CategoryTree->topLevelItemCount(), 0);
    EXPECT_FALSE(frmCloudMat->WaitBox->isVisible());
    EXPECT_EQ(frmCloudMat->windowTitle(), "HTTP/1.1 404 Not Found");
    // Failures are reported in the caption, never as a dialog.
    EXPECT_TRUE(Window().Snapshot().dialogs.empty());
}

TEST_F(CloudMatTest, HostileIndexesAreRefusedAndTold)
{
    struct Case
    {
        std::string index, told;
    } cases[] = {
        // 4 MB of nested categories, read twice: emptying such a tree once ran the stack out
        {test::DeeplyNestedIndex(), "The material index nests deeper than 32 levels (line 33)"},
        // 40 KB whose addresses grow with every level
        {"/a\n" + test::Repeat("./a\nm\n", 5000), "The material index nests deeper than 32 levels (line 63)"},
        {"/Wood\r\nx/../../../admin\r\n", "The material index names an address outside the library (line 2)"},
    };
    for (const Case& c : cases) {
        server_.Set("/Materials/toc.toc", c.index);
        // The second showing checks that a refused index leaves the browser reusable with the same
        // result.
        for (int showing = 0; showing < 2; ++showing) {
            OpenBrowser();
            EXPECT_EQ(frmCloudMat->CategoryTree->topLevelItemCount(), 0);
            EXPECT_FALSE(frmCloudMat->WaitBox->isVisible());
            EXPECT_TRUE(frmCloudMat->CategoryTree->isEnabled());
            EXPECT_EQ(frmCloudMat->windowTitle().toStdString(), c.told);
        }
    }
    // a good index again: the caption is the window's own
    server_.Set("/Materials/toc.toc", Index);
    OpenBrowser();
    EXPECT_EQ(frmCloudMat->windowTitle(), "Candelorix Cloud Materials");
    EXPECT_EQ(frmCloudMat->CategoryTree->topLevelItemCount(), 2);
    EXPECT_TRUE(Window().Snapshot().dialogs.empty());
}

TEST_F(CloudMatTest, ATricklingIndexEndsTheWaitAndIsTold)
{
    // 20,000 bytes at once, then a byte a second: never silent long enough
    // to count as stalled, and fast on average for minutes
    server_.Set("/Materials/toc.toc", test::BurstThenTrickle(std::string(20000, '\n'), Index));
    // Over any 3-second span, one byte a second is far below 64, so this low-speed rule ends the
    // wait where the stall time-out never would.
    OnlineTransferOptions().LowSpeedBytesPerSec = 64;
    OnlineTransferOptions().LowSpeedTimeMs = 3000;
    ShowCloudMaterials();
    EXPECT_TRUE(frmCloudMat->WaitBox->isVisible());
    ASSERT_TRUE(RunEventsUntil([] { return !frmCloudMat->IndexLoading(); }, 60000));
    EXPECT_FALSE(frmCloudMat->WaitBox->isVisible());
    EXPECT_TRUE(frmCloudMat->CategoryTree->isEnabled());
    EXPECT_EQ(frmCloudMat->windowTitle(), "Operation too slow: less than 64 bytes per second for 3 seconds");
}

TEST_F(CloudMatTest, SelectingAMaterialShowsItsThumbnailAndAuthor)
{
    OpenBrowser();
    Select(Node("Wood", "Oak", "Oak1"));
    ASSERT_FALSE(frmCloudMat->Thumbnail->pixmap().isNull());
    // The size matches Jpeg(64, 32), so the picture is shown unscaled.
    EXPECT_EQ(frmCloudMat->Thumbnail->pixmap().size(), QSize(64, 32));
    EXPECT_EQ(frmCloudMat->AuthorLabel->text(), "Author:\n\nJo Smith");
    // no editor: nothing to apply to
    EXPECT_FALSE(frmCloudMat->UseButton->isEnabled());

    // a category: no picture, "Author:" alone
    Select(Node("Wood"));
    EXPECT_TRUE(frmCloudMat->Thumbnail->pixmap().isNull());
    EXPECT_EQ(frmCloudMat->AuthorLabel->text(), "Author:");

    // a picture too large to show is not decoded; the author text is still shown
    server_.Set("/Materials/Metal/Steel.jpg", Jpeg(5000, 8));
    server_.Set("/Materials/Metal/Steel_author.txt", "Ann");
    Select(Node("Metal", "Steel"));
    EXPECT_TRUE(frmCloudMat->Thumbnail->pixmap().isNull());
    EXPECT_EQ(frmCloudMat->AuthorLabel->text(), "Author:\n\nAnn");

    // no thumbnail: no author text either
    Select(Node("Wood", "Pine", "Pine1"));
    EXPECT_TRUE(frmCloudMat->Thumbnail->pixmap().isNull());
    EXPECT_EQ(frmCloudMat->AuthorLabel->text(), "Author:");
}

TEST_F(CloudMatTest, ApplyDownloadsAndHandsTheMaterialToTheEditor)
{
    TEditorStandIn editor;
    editor.Install();
    OpenBrowser();
    Select(Node("Wood", "Oak"));
    EXPECT_FALSE(frmCloudMat->UseButton->isEnabled()); // a category
    Select(Node("Wood", "Oak", "Oak1"));
    ASSERT_TRUE(frmCloudMat->UseButton->isEnabled());
    // The button does not follow the taker by itself: UpdateButtons must run after each change for
    // the new state to show.
    editor.Show(false);
    frmCloudMat->UpdateButtons();
    EXPECT_FALSE(frmCloudMat->UseButton->isEnabled());
    editor.Show(true);
    frmCloudMat->UpdateButtons();

    frmCloudMat->UseButton->click();
    EXPECT_TRUE(frmUploadStatus->isVisible());
    // The button is disabled while the transfer runs, so a second click cannot start another.
    EXPECT_FALSE(frmCloudMat->UseButton->isEnabled()); // one transfer at a time
    ASSERT_TRUE(RunEventsUntil(TransferDone, 60000));
    EXPECT_EQ(editor.applied, 1);
    // the archive's definition, there while the editor takes it
    EXPECT_NE(editor.definition.find("Color = r:0.5 g:0.25 b:0"), std::string::npos);
    EXPECT_TRUE(editor.fileThereDuringApply);
    EXPECT_FALSE(fs::exists(editor.file)); // and gone after
    // Both the value seen inside the hand-over and the value after it must be 0, so nothing is
    // left paused.
    EXPECT_EQ(editor.pauseDepthDuringApply, 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    EXPECT_FALSE(frmUploadStatus->isVisible());
    EXPECT_TRUE(frmCloudMat->UseButton->isEnabled());
    EXPECT_TRUE(Window().Snapshot().dialogs.empty());
    EXPECT_EQ(server_.Requests().back(), "/Materials/Wood/Oak/Oak1.zip");
}

TEST_F(CloudMatTest, DoubleClickAppliesALeafOnly)
{
    TEditorStandIn editor;
    editor.Install();
    OpenBrowser();
    Select(Node("Wood"));
    // The signal is emitted directly, as a real double-click would emit it. A category starts no
    // transfer, so the status window stays hidden.
    emit frmCloudMat->CategoryTree->itemDoubleClicked(Node("Wood"), 0);
    EXPECT_FALSE(frmUploadStatus->isVisible());
    Select(Node("Wood", "Oak", "Oak1"));
    emit frmCloudMat->CategoryTree->itemDoubleClicked(Node("Wood", "Oak", "Oak1"), 0);
    ASSERT_TRUE(RunEventsUntil(TransferDone, 60000));
    EXPECT_EQ(editor.applied, 1);
}

TEST_F(CloudMatTest, FailedOrDamagedDownloadsApplyNothingAndAreToldInTheCaption)
{
    TEditorStandIn editor;
    editor.Install();
    OpenBrowser();
    const std::string good = test::MakeZip({{"Material.txt", std::string(20000, 'c')}});
    for (const std::string& body : {std::string("gone"), good.substr(0, good.size() / 2)}) {
        // "gone" is served as a 404 and the half archive as a 200; the caption expected below
        // depends on which one was served.
        server_.Set("/Materials/Wood/Oak/Oak1.zip", body, body == "gone" ? 404 : 200);
        Select(Node("Wood", "Oak", "Oak1"));
        frmCloudMat->UseButton->click();
        ASSERT_TRUE(RunEventsUntil(TransferDone, 60000));
        EXPECT_EQ(editor.applied, 0);
        EXPECT_FALSE(frmUploadStatus->isVisible());
        EXPECT_EQ(frmCloudMat->windowTitle(), body == "gone"
                                                  ? "HTTP/1.1 404 Not Found"
                                                  : "The material archive is damaged or is no zip archive");
    }
    EXPECT_TRUE(Window().Snapshot().dialogs.empty());
}

TEST_F(CloudMatTest, StoppingADownloadAppliesNothing)
{
    TRoute slow;
    slow.Chunked = true;
    // Chunks keep coming every 30 ms and the body never ends, so only one of the three ways below
    // can finish the download.
    slow.Endless = true;
    slow.ChunkDelayMs = 30;
    server_.Set("/Materials/Wood/Oak/Oak1.zip", slow);
    TEditorStandIn editor;
    editor.Install();
    // Each way stops the same running download: the Cancel button, closing the browser, or closing
    // the status window.
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Cancel",
         [] {
             frmUploadStatus->CancelButton->click();
             EXPECT_FALSE(frmUploadStatus->CancelButton->isEnabled());
             EXPECT_EQ(frmUploadStatus->StatusLabel->text(), "Please wait, aborting transfer...");
         }},
        {"browser closed",
         [] {
             frmCloudMat->close();
             EXPECT_FALSE(frmCloudMat->isVisible());
         }},
        {"transfer window closed", [] { frmUploadStatus->close(); }},
    };
    for (const auto& [what, stop] : ways) {
        OpenBrowser();
        Select(Node("Wood", "Oak", "Oak1"));
        frmCloudMat->UseButton->click();
        ASSERT_TRUE(frmUploadStatus->isVisible()) << what;
        EXPECT_EQ(frmUploadStatus->StatusLabel->text(), "Please wait, transferring material...") << what;
        EXPECT_TRUE(frmUploadStatus->CancelButton->isEnabled()) << what;
        // Lets some chunks arrive first, so the stop interrupts a transfer that is already under
        // way.
        RunEventsUntil([] { return false; }, 150);
        stop();
        ASSERT_TRUE(RunEventsUntil(TransferDone, 60000)) << what;
        EXPECT_EQ(editor.applied, 0) << what;
        EXPECT_FALSE(frmUploadStatus->isVisible()) << what;
    }
    EXPECT_TRUE(Window().Snapshot().dialogs.empty());
    // the browser is there to be shown again
    OpenBrowser();
    EXPECT_EQ(frmCloudMat->CategoryTree->topLevelItemCount(), 2);
}

TEST_F(CloudMatTest, EditorGoneBeforeTheDownloadEndedGetsNothing)
{
    TRoute delayed;
    delayed.Body = test::MakeZip({{"Material.txt", "Color = r:1 g:0 b:0\r\n"}});
    // The 300 ms delay lets the editor close while the archive is still on its way.
    delayed.ReplyDelayMs = 300;
    server_.Set("/Materials/Wood/Oak/Oak1.zip", delayed);
    TEditorStandIn editor;
    editor.Install();
    OpenBrowser();
    Select(Node("Wood", "Oak", "Oak1"));
    frmCloudMat->UseButton->click();
    editor.Show(false); // the editor closed meanwhile
    ASSERT_TRUE(RunEventsUntil(TransferDone, 60000));
    EXPECT_EQ(editor.applied, 0);
    EXPECT_FALSE(frmUploadStatus->isVisible());
}

TEST_F(CloudMatTest, ProgressReachesTheWindowThroughItsQueue)
{
    ASSERT_TRUE(frmUploadStatus->BeginTransfer());
    // A second BeginTransfer is refused while the first is still open, until EndTransfer.
    EXPECT_FALSE(frmUploadStatus->BeginTransfer());                // one at a time
    EXPECT_EQ(frmUploadStatus->TransferProgressBar->maximum(), 0); // size unknown yet
    // Calls from another thread are queued for the window, so the bar is not touched until events
    // run on this thread.
    std::thread t([] {
        frmUploadStatus->TransferProgress(TProgressReason::TotalSize, 1000);
        for (int i = 0; i < 3; ++i)
            frmUploadStatus->TransferProgress(TProgressReason::BytesRead, 100);
        frmUploadStatus->TransferProgress(TProgressReason::BytesWritten, 50);
    });
    t.join();
    EXPECT_EQ(frmUploadStatus->TransferProgressBar->maximum(), 0); // nothing touched from the thread
    // Bytes read and bytes written both add up: 3 × 100 + 50 = 350, against the total of 1000 sent
    // first.
    ASSERT_TRUE(RunEventsUntil([] { return frmUploadStatus->TransferProgressBar->value() == 350; }, 60000));
    EXPECT_EQ(frmUploadStatus->TransferProgressBar->maximum(), 1000);
    frmUploadStatus->EndTransfer();
}

TEST_F(CloudMatTest, UploadsAndTellsHowItWent)
{
    const std::vector<std::string> lines = {"# Standard material", "# Author: Jo", "Color = r:1 g:0 b:0"};
    // The arguments are a name, the definition lines, a title and categories. The archive's text
    // starts with the Title and Categories lines, followed by the lines joined with CRLF.
    ASSERT_TRUE(UploadMaterial("Red", lines, "Red paint", "Paint"));
    ASSERT_TRUE(RunEventsUntil([] { return !frmUploadStatus->Busy(); }, 60000));
    ASSERT_EQ(server_.Uploads().size(), 1u);
    const TArchiveEntry entry = ReadFirstArchiveEntry(server_.Uploads()[0].Content);
    EXPECT_EQ(entry.Data,
              "# Title = Red paint\r\n# Categories = Paint\r\n# Standard material\r\n# Author: Jo\r\n"
              "Color = r:1 g:0 b:0\r\n");
    EXPECT_EQ(
        Window().Snapshot().dialogs,
        std::vector<std::string>{"Material uploaded successfully, thank you.\r\nIt will appear online after "
                                 "being reviewed."});

    Window().Clear();
    // As in the server tests, the mark alone is not enough when the status is 500.
    server_.SetUploadReply(500, "!SUCCESS: but not really");
    ASSERT_TRUE(UploadMaterial("Red", lines, "Red paint", "Paint"));
    ASSERT_TRUE(RunEventsUntil([] { return !frmUploadStatus->Busy(); }, 60000));
    EXPECT_EQ(Window().Snapshot().dialogs,
              std::vector<std::string>{
                  "There was an error uploading the material.\r\nPlease contact our support."});
    EXPECT_FALSE(frmUploadStatus->isVisible());
}

TEST_F(CloudMatTest, CancelledUploadIsReportedAsFailed)
{
    // The reply would count as success, so the failure reported below comes from the cancel alone.
    server_.SetUploadReply(200, "!SUCCESS:", 20000);
    ASSERT_TRUE(UploadMaterial("Red", {"Color = r:1 g:0 b:0"}, "Red", "Paint"));
    RunEventsUntil([] { return false; }, 100);
    frmUploadStatus->CancelButton->click();
    ASSERT_TRUE(RunEventsUntil([] { return !frmUploadStatus->Busy(); }, 60000));
    EXPECT_EQ(Window().Snapshot().dialogs,
              std::vector<std::string>{
                  "There was an error uploading the material.\r\nPlease contact our support."});
}

TEST_F(CloudMatTest, OversizedUploadIsRefusedBeforeSending)
{
    // bytes that do not compress, so the archive stays above the limit
    std::string noise(size_t(MaxUploadArchiveBytes) + 1, '\0');
    // The fixed seed makes the same bytes on every run. Each byte is the top 8 bits of the shifted
    // state, so the archive barely compresses and stays above the limit.
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < noise.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        noise[i] = char(x >> 56);
    }
    // The size is refused before any request: no upload is logged and no status window opens.
    EXPECT_FALSE(UploadMaterial("Big", {noise}, "Big", "Noise"));
    EXPECT_EQ(Window().Snapshot().dialogs, std::vector<std::string>{"File too large (24 MB max)"});
    EXPECT_FALSE(frmUploadStatus->isVisible());
    EXPECT_TRUE(server_.Uploads().empty());
}

TEST_F(CloudMatTest, PlacementIsKeptUnlessFarOffToTheLeft)
{
    OpenBrowser();
    frmCloudMat->move(-999, 40);
    frmCloudMat->resize(360, 600);
    frmCloudMat->close();
    // Registry keys are read by the names the window stores them under.
    EXPECT_EQ(RegReadInteger("CloundWinLeft", 0), -999);
    EXPECT_EQ(RegReadInteger("CloundWinWidth", 0), 360);
    OpenBrowser();
    // -999 is kept but -1000 is not stored: the saved left edge stays -999 from the previous
    // close.
    frmCloudMat->move(-1000, 40);
    frmCloudMat->close();
    EXPECT_EQ(RegReadInteger("CloundWinLeft", 0), -999);
}

TEST_F(CloudMatTest, WaitBoxAndButtonFollowTheWindowSize)
{
    frmCloudMat->resize(400, 600);
    frmCloudMat->show();
    RunEventsUntil([] { return false; }, 50);
    // With a width of 400 and a height of 600, the wait box sits at x (400 - 170) / 2 = 115 and y
    // (600 - 72) / 2 = 264, provided the window keeps the size it was given.
    EXPECT_EQ(frmCloudMat->WaitBox->x(), (frmCloudMat->width() - 170) / 2);
    EXPECT_EQ(frmCloudMat->WaitBox->y(), (frmCloudMat->height() - 72) / 2);
    EXPECT_EQ(frmCloudMat->UseButton->x(), (frmCloudMat->PreviewPanel->width() - 163 - 128) / 2 + 128);
}

} // namespace
} // namespace cx
