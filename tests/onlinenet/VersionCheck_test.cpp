// The version check against a web server on the loopback interface: what it
// shows, when, and what it remembers.
#include "online/net/VersionCheck.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "formats/mxStorage.h"
#include "store/Registry.h"
#include "tests/common/LocalWebServer.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;
using cx::test::TLocalWebServer;
using cx::test::TRoute;

namespace {

const std::string NewVersion = "New version available: \r\nDo you want to exit and download it now?";
const std::string Latest = "You have the latest version.";
const std::string Error = "Error retrieving version information.";

class VersionCheckTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        InstallVersionResults(nullptr);
        InstallNetworkSteps(nullptr);
        InstallVersionCheckDesktop(nullptr);
        Window().Clear();
        RegWriteString("VersionFileURL", server_.Root() + "/CurVer4.txt");
        THttpOptions& o = VersionCheckOptions();
        saved_ = o;
        // the local server answers at once unless a test holds it back: the
        // time-outs only bound a test that goes wrong, however busy the
        // machine (a test of a time-out sets its own)
        o.ConnectTimeoutMs = 30000;
        o.TotalTimeoutMs = 120000;
        o.StallTimeoutMs = 60000;
    }
    void TearDown() override
    {
        StopVersionChecks();
        HeadlessMainLoop().RunUntil([] { return WorkThread.load() == nullptr; });
        InstallVersionResults(nullptr);
        InstallNetworkSteps(nullptr);
        InstallVersionCheckDesktop(nullptr);
        VersionCheckOptions() = saved_;
    }
    static THeadlessMainWindow& Window() { return dynamic_cast<THeadlessMainWindow&>(MainWindow()); }

    // Runs one check to its end and returns the dialogs it showed.
    std::vector<std::string> Check(bool manual)
    {
        Window().Clear();
        Window().SetDialogResult(answer_);
        if (manual)
            CheckVersionClick(doc);
        else
            StartVersionCheck(doc, false);
        WaitVersionChecks();
        EXPECT_TRUE(HeadlessMainLoop().RunUntil([] { return WorkThread.load() == nullptr; }));
        HeadlessMainLoop().RunPending();
        return Window().Snapshot().dialogs;
    }
    void Reply(const std::string& body, int status = 200) { server_.Set("/CurVer4.txt", body, status); }

    TLocalWebServer server_;
    cx::test_support::TTestFolder configDir_{"cx-version-test"};
    THttpOptions saved_;
    TModalResult answer_ = mrNo; // to the new-version question
};

using Dialogs = std::vector<std::string>;

} // namespace

TEST_F(VersionCheckTest, DefaultAddressComesFromTheStoredLines)
{
    RegRemoveValue("VersionFileURL");
    EXPECT_EQ(VersionFileUrl(), "http://" + ResourceLine(16) + ":80/CurVer4.txt");
    EXPECT_NE(VersionFileUrl().find(".example:"), std::string::npos);
    // a server that was never set up stays silent, and a manual check says so
    EXPECT_EQ(Check(false), Dialogs{});
    EXPECT_EQ(Check(true), Dialogs{Error});
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(VersionCheckTest, NewerVersionIsAnnouncedOnceAtStartAndAlwaysOnRequest)
{
    Reply("4.77\r\n");
    EXPECT_EQ(Check(false), Dialogs{NewVersion});
    EXPECT_FLOAT_EQ(float(RegReadFloat("LastVersionChecked", 0)), 4.77f);
    EXPECT_EQ(Check(false), Dialogs{});          // already announced
    EXPECT_EQ(Check(true), Dialogs{NewVersion}); // a request compares with this program
    EXPECT_FALSE(RegReadBool("SkipVerCheck", true));
    EXPECT_TRUE(RegReadBool("NoNewVerDlg", false)); // the question does not reset it
    EXPECT_EQ(server_.Agents().back(), "Candelorix v4");
}

TEST_F(VersionCheckTest, RepliesAtStartAndOnRequest)
{
    struct Case
    {
        const char* reply;
        int status;
        double stored; // "LastVersionChecked" before the check; <0: none
        Dialogs automatic, manual;
        double after; // afterwards; <0: unchanged
    } cases[] = {
        {"4.77", 200, -1, {NewVersion}, {NewVersion}, 4.77},
        {" 4,77 \r\n", 200, -1, {NewVersion}, {NewVersion}, 4.77}, // blanks and a decimal comma
        {"4.76", 200, -1, {}, {Latest}, 4.76},                     // equal
        {"4.7605", 200, -1, {}, {Latest}, 4.7605},                 // less than 0.001 above
        {"4.5", 200, -1, {}, {Latest}, 4.5},                       // older
        {"4.8", 200, 4.77, {NewVersion}, {NewVersion}, 4.8},       // 4.8 > 4.77 as numbers
        {"4.77", 200, 4.8, {}, {NewVersion}, 4.77},                // announced higher before
        {"4.77", 200, 4.5, {NewVersion}, {NewVersion}, 4.77},      // 4.5 stored counts as 4.76
        {"abc", 200, 4.5, {}, {Error}, -1},                        // unreadable: nothing changes
        {"", 200, 4.5, {}, {Error}, -1},
        {"<html>4.77</html>", 200, 4.5, {}, {Error}, -1},
        {"4.77", 404, 4.5, {}, {Error}, -1}, // a number, but not found
        {"4.77", 500, 4.5, {}, {Error}, -1},
        {"4.77", 302, 4.5, {}, {Error}, -1},
    };
    for (const Case& c : cases) {
        for (bool manual : {false, true}) {
            Reply(c.reply, c.status);
            RegRemoveValue("LastVersionChecked");
            if (c.stored >= 0) RegWriteFloat("LastVersionChecked", float(c.stored));
            const std::string what = std::string(c.reply) + " / " + std::to_string(c.status) +
                                     (manual ? " on request" : " at start");
            EXPECT_EQ(Check(manual), manual ? c.manual : c.automatic) << what;
            const double expected = c.after >= 0 ? c.after : c.stored;
            EXPECT_FLOAT_EQ(float(RegReadFloat("LastVersionChecked", -1)), float(expected)) << what;
            if (manual && c.manual.size() == 1 && c.manual[0] != NewVersion) {
                EXPECT_FALSE(RegReadBool("NoNewVerDlg", true)) << what; // reset after its answer
            }
        }
    }
}

TEST_F(VersionCheckTest, BodySplitOnTheWireIsReadWhole)
{
    TRoute split;
    split.Body = "4.77";
    split.Chunked = true;
    split.ChunkSize = 2;
    split.ChunkDelayMs = 50;
    server_.Set("/CurVer4.txt", split);
    EXPECT_EQ(Check(true), Dialogs{NewVersion});
    EXPECT_FLOAT_EQ(float(RegReadFloat("LastVersionChecked", 0)), 4.77f);
}

TEST_F(VersionCheckTest, UnreachableOrSilentServer)
{
    int port;
    {
        TLocalWebServer gone;
        port = gone.Port();
    }
    RegWriteString("VersionFileURL", "http://127.0.0.1:" + std::to_string(port) + "/CurVer4.txt");
    EXPECT_EQ(Check(false), Dialogs{});
    EXPECT_EQ(Check(true), Dialogs{Error});

    RegWriteString("VersionFileURL", server_.Root() + "/CurVer4.txt");
    TRoute silent;
    silent.Body = "4.77";
    silent.ReplyDelayMs = 600000; // until the server stops
    server_.Set("/CurVer4.txt", silent);
    VersionCheckOptions().StallTimeoutMs = 500;
    EXPECT_EQ(Check(true), Dialogs{Error});
    VersionCheckOptions().StallTimeoutMs = 60000;
    // a huge reply is no version number
    Reply(std::string(5000, '4'));
    EXPECT_EQ(Check(true), Dialogs{Error});
}

TEST_F(VersionCheckTest, YesOpensTheDownloadPageAndClosesTheWindow)
{
    struct TRecordingDesktop : IVersionCheckDesktop
    {
        void OpenUrl(const std::string& url) override { opened.push_back(url); }
        void CloseMainWindow() override { ++closes; }
        std::vector<std::string> opened;
        int closes = 0;
    } desktop;
    InstallVersionCheckDesktop(&desktop);
    Reply("5.0");
    answer_ = mrYes;
    EXPECT_EQ(Check(true), Dialogs{NewVersion});
    ASSERT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.opened[0].rfind("https://", 0), 0u) << desktop.opened[0];
    EXPECT_EQ(desktop.closes, 1);

    answer_ = mrNo;
    EXPECT_EQ(Check(true), Dialogs{NewVersion});
    EXPECT_EQ(desktop.opened.size(), 1u);
    EXPECT_EQ(desktop.closes, 1);
}

TEST_F(VersionCheckTest, ProgramEndCancelsARunningCheck)
{
    // a server that would keep the check waiting for many minutes
    TRoute silent;
    silent.Body = "4.77";
    silent.ReplyDelayMs = 600000;
    server_.Set("/CurVer4.txt", silent);
    VersionCheckOptions().StallTimeoutMs = 300000;
    VersionCheckOptions().TotalTimeoutMs = 300000;
    CheckVersionClick(doc);
    const auto asked = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server_.Requests().empty() && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(server_.Requests().empty());
    const auto start = std::chrono::steady_clock::now();
    StopVersionChecks();
    // the end does not wait for the server: far less than its time-outs
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    HeadlessMainLoop().RunPending();
    EXPECT_EQ(Window().Snapshot().dialogs, Dialogs{});
}
