// The master on loopback against slaves played by the test: the password
// answer, the job line, update requests and the updates it takes, merges and
// refuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "NetPeer.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "online/net/JobFolder.h"
#include "online/net/NetProtocol.h"
#include "online/net/NetUpdate.h"
#include "online/net/Network.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Material.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;
using namespace cx::test_net;
namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Update(int32_t passes, const std::vector<TVec4>& sums,
                            const std::vector<int32_t>& counts)
{
    std::vector<uint8_t> out(8 + 20 * sums.size());
    const int32_t n = int32_t(sums.size());
    std::memcpy(out.data(), &passes, 4);
    std::memcpy(out.data() + 4, &n, 4);
    for (size_t i = 0; i < sums.size(); ++i) {
        std::memcpy(out.data() + 8 + 20 * i, &sums[i], 16);
        std::memcpy(out.data() + 24 + 20 * i, &counts[i], 4);
    }
    return out;
}

// The most memory the process has held so far.
long PeakMemoryKb()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// The bytes the process has read so far (files, pipes and sockets); -1 when
// the system does not say.
int64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return -1;
}

class MasterTest : public test_support::TDocumentTest
{

  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        CreateDefaultMaterials(doc.Scene);
        fs::create_directories(base_ / "models");
        fs::create_directories(base_ / "share");
        std::ofstream(base_ / "models" / "house.cmz") << "model";
        std::ofstream(base_ / "victim.txt") << "keep me";
        MainState.ModelFileName = (base_ / "models" / "house.cmz").string();
        NetSettings.NetworkMode = nmMaster;
        NetSettings.NetSharedFolder = (base_ / "share").string() + "/";
        NetSettings.NetHosts = {"x127.0.0.1:" + std::to_string(slave_.Port()),
                                "127.0.0.1:1"}; // the second is off
        JobSettingsWriter() = [](TDocument&, const std::string&, const std::string&) {
            return std::vector<std::string>{};
        };
        NetworkPorts().Report = [this](const std::string& text) { reports_.Add(text); };
        NetworkPorts().AutoSaveRenderData = [this](TDocument&) { ++autosaves_; };
        // a render of two pixels
        doc.Camera.ViewWidth = 2;
        doc.Camera.ViewHeight = 1;
        doc.Session().Film.AccumBuffer.assign(2, TVec4{1, 1, 1, 1});
        doc.Session().Film.SampleCounts.assign(2, 1);
    }
    void TearDown() override
    {
        JobSettingsWriter() = nullptr;
        // the network stops: its reports point into this test
        ResetNetworkState();
    }

    // Starts the master and takes its connection as the slave.
    TPeer Connected(const std::string& password = "")
    {
        NetSettings.NetPasswordKey = password.empty() ? std::string() : DerivePasswordKey(password);
        EXPECT_TRUE(StartNetwork(doc));
        EXPECT_EQ(NetworkState.load(), nsMaster);
        auto peer = slave_.Accept();
        EXPECT_TRUE(peer);
        return peer ? std::move(*peer) : TPeer();
    }
    fs::path JobFile(const std::string& name) const { return base_ / "share" / "house" / name; }
    // The job's command, its lines before it (its size and files) kept in
    // jobLines_; lines of the session when `session`.
    std::string ReadJob(TPeer& s, bool session = false)
    {
        jobLines_.clear();
        for (;;) {
            const auto line = session ? s.ReadSession() : s.ReadLine();
            if (!line) return "(nothing)";
            if (line->rfind("JobSize:", 0) != 0 && line->rfind("JobFile:", 0) != 0) return *line;
            jobLines_.push_back(*line);
        }
    }
    // A slave's "Update:" line naming `file` (relative to the shared folder,
    // or absolute) with the seal of what it holds.
    std::string UpdateLine(const std::string& file) const
    {
        const fs::path at = fs::path(file).is_absolute() ? fs::path(file) : base_ / "share" / file;
        return "Update:" + SealedFileText(file, SealOfBytes(test_support::ReadAll(at)));
    }

    test_support::TProcessStateScope processState_{doc};
    TListener slave_;
    test_support::TTempFolder folder_{"cx-master"};
    const fs::path base_{folder_.Path()};
    TReportLog reports_;
    int autosaves_ = 0;
    std::vector<std::string> jobLines_;
};

} // namespace

TEST_F(MasterTest, AnswersTheChallengeAndSendsTheJob)
{
    TPeer s = Connected("s3cret");
    EXPECT_EQ(NetSettings.NetSharedModel, JobFile("house.cmz").string());
    const std::string key = DerivePasswordKey("s3cret");
    s.SendLine("PswdReq:00000000DEADBEEF");
    EXPECT_EQ(s.ReadLine(), "Pswd:" + EncryptPassword(key, "00000000DEADBEEF"));
    s.SendLine("Ready");
    // the slave proves the key in turn before it gets the job
    auto req = s.ReadLine();
    ASSERT_TRUE(req);
    ASSERT_EQ(req->rfind("PswdReq:", 0), 0u) << *req;
    EXPECT_TRUE(IsChallenge(req->substr(8))) << *req;
    EXPECT_TRUE(SlaveLinks()[0].Connected);
    EXPECT_FALSE(SlaveLinks()[0].Ready);
    s.SendLine("Pswd:" + SlaveAnswer(key, req->substr(8)));
    // everything was copied: from scratch; the path is the share's own; the
    // line is sealed with the key of the session
    s.StartSession(TLineSeal(SessionKey(key, "00000000DEADBEEF", req->substr(8)), TSealSide::Slave));
    EXPECT_EQ(ReadJob(s, true), "Render:house/house.cmz");
    // before it, the job's size and each of its files with its seal
    EXPECT_EQ(jobLines_,
              (std::vector<std::string>{"JobSize:2x1",
                                        "JobFile:" + SealedFileText("house/house.cmz", SealOfBytes("model")),
                                        "JobFile:" + SealedFileText("house/house.ini", SealOfBytes(""))}));
    auto links = SlaveLinks();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_TRUE(links[0].Ready);
    EXPECT_EQ(links[0].Port, slave_.Port());
}

TEST_F(MasterTest, JobKindFollowsWhatChanged)
{
    {
        TPeer s = Connected();
        s.SendLine("Ready");
        EXPECT_EQ(ReadJob(s), "Render:house/house.cmz");
    }
    StopNetwork();
    // nothing copied again: the slaves restart with the settings, or resume
    doc.State.KeepRenderBuffer = true;
    TPeer s = Connected();
    s.SendLine("Ready");
    EXPECT_EQ(ReadJob(s), "ResumeRender:house/house.cmz");
}

TEST_F(MasterTest, UpdatesOnlyWhenAskedAndOnlyOfTheJob)
{
    TFilm& film = doc.Session().Film;
    TPeer s = Connected();
    s.SendLine("Ready");
    ASSERT_EQ(ReadJob(s), "Render:house/house.cmz");
    const auto bytes = Update(2, {{1, 2, 3, 1}, {4, 4, 4, 1}}, {2, 2});
    auto write = [&](const fs::path& p) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    };
    write(JobFile("$abc123.tmp"));

    // not asked for: refused and removed unread (a slave that sends them
    // again and again filled the folder), however many
    std::vector<std::string> unasked;
    for (int i = 0; i < 20; ++i) {
        unasked.push_back("$abc" + std::to_string(100 + i) + ".tmp");
        write(JobFile(unasked.back()));
        s.SendLine(UpdateLine("house/" + unasked.back()));
    }
    ASSERT_TRUE(s.IdleUntil([&] {
        return std::none_of(unasked.begin(), unasked.end(),
                            [&](const auto& f) { return fs::exists(JobFile(f)); });
    }));
    // told once a second at most: the first at once, the rest counted
    ASSERT_TRUE(s.IdleUntil([&] { return reports_.Count("such refusals in the last second") >= 1; }));
    EXPECT_LE(reports_.Count("refused: none was asked for"), 3u);
    EXPECT_EQ(film.SampleCounts[0], 1);
    write(JobFile("$abc123.tmp"));

    RequestSlaveUpdates();
    EXPECT_EQ(NetPendingUpdates.load(), 1); // the second host never connected
    EXPECT_EQ(s.ReadLine(), "RequestUpdate");
    // files of no update, or outside the job: refused, left alone
    write(base_ / "share" / "$zzz999.tmp");
    for (const std::string& f :
         {(base_ / "victim.txt").string(), std::string("../victim.txt"), std::string("house/house.cmz"),
          std::string("$zzz999.tmp"), std::string("house/../house/$abc123.tmp")})
        s.SendLine(UpdateLine(f));
    // nor a line without its file's seal
    s.SendLine("Update:house/$abc123.tmp");
    s.Idle(200);
    EXPECT_EQ(std::ifstream(base_ / "victim.txt").get(), 'k');
    EXPECT_TRUE(fs::exists(JobFile("house.cmz")));
    EXPECT_TRUE(fs::exists(base_ / "share" / "$zzz999.tmp"));
    EXPECT_EQ(NetPendingUpdates.load(), 1);

    // the asked-for update: merged, deleted, the autosave that waited runs
    MainState.AutoSaveEnabled = true;
    MainState.AutoSaveCountdown = 0;
    s.SendLine(UpdateLine(JobFile("$abc123.tmp").string()));
    ASSERT_TRUE(HeadlessMainLoop().RunUntil(
        [&] { return NetPendingUpdates.load() == 0 && doc.Session().Film.SampleCounts[0] == 3; },
        std::chrono::milliseconds(60000)));
    EXPECT_EQ(film.SampleCounts, (std::vector<int32_t>{3, 3}));
    EXPECT_EQ(film.AccumBuffer[0].x, 2.0f);
    EXPECT_EQ(film.AccumBuffer[1].y, 5.0f);
    EXPECT_FALSE(fs::exists(JobFile("$abc123.tmp")));
    EXPECT_EQ(autosaves_, 1);
    auto links = SlaveLinks();
    EXPECT_EQ(links[0].Updates, 1);
    EXPECT_EQ(links[0].Passes, 2);
    // answered once: a second copy of the same line is refused, its file
    // removed unread
    write(JobFile("$abc123.tmp"));
    s.SendLine(UpdateLine("house/$abc123.tmp"));
    ASSERT_TRUE(s.IdleUntil([&] { return !fs::exists(JobFile("$abc123.tmp")); }));
    s.Idle(100);
    EXPECT_EQ(film.SampleCounts, (std::vector<int32_t>{3, 3}));
    EXPECT_EQ(SlaveLinks()[0].Updates, 1);
}

TEST_F(MasterTest, DamagedUpdateIsDeletedAndCounted)
{
    TPeer s = Connected();
    s.SendLine("Ready");
    ASSERT_EQ(ReadJob(s), "Render:house/house.cmz");
    RequestSlaveUpdates();
    ASSERT_EQ(s.ReadLine(), "RequestUpdate");
    std::ofstream(JobFile("$bad000.tmp")) << "not an update";
    s.SendLine(UpdateLine("house/$bad000.tmp"));
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return NetPendingUpdates.load() == 0; },
                                            std::chrono::milliseconds(60000)));
    EXPECT_FALSE(fs::exists(JobFile("$bad000.tmp")));
    EXPECT_EQ(doc.Session().Film.SampleCounts, (std::vector<int32_t>{1, 1}));
}

TEST_F(MasterTest, LosingEverySlaveLeavesTheMastersRenderRunning)
{
    TPassControl& control = doc.Session().Control;
    // a refused password, a slave that goes away, one that cannot be
    // reached: the master's own render goes on
    for (const std::string how : {"WrongPassword", "hang up", "unreachable"}) {
        SCOPED_TRACE(how);
        ResetRunState();
        control.Reset();
        reports_.Clear();
        std::optional<TPeer> s;
        if (how == "unreachable") {
            NetSettings.NetHosts = {"x127.0.0.1:1"};
            NetSettings.NetPasswordKey = DerivePasswordKey("pw");
            ASSERT_TRUE(StartNetwork(doc));
        } else {
            s = Connected("pw");
        }
        // rendering
        MainWindow().SetIdleTimerEnabled(true);
        RunState.ContinueRendering = true;
        if (how == "WrongPassword")
            s->SendLine("WrongPassword");
        else if (how == "hang up")
            s->Close();
        // the link says why (one that went away is tried again)
        ASSERT_TRUE(HeadlessMainLoop().RunUntil(
            [] {
                const auto l = SlaveLinks();
                return !l.empty() && !l[0].LastEvent.empty();
            },
            std::chrono::milliseconds(60000)));
        HeadlessMainLoop().RunUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_FALSE(control.AbortRequested.load());
        EXPECT_FALSE(control.StopRequested.load());
        EXPECT_TRUE(RunState.ContinueRendering.load());
        auto links = SlaveLinks();
        ASSERT_FALSE(links.empty());
        EXPECT_FALSE(links[0].Ready);
        EXPECT_EQ(links[0].GivenUp, how != "hang up");
        if (how == "WrongPassword") {
            EXPECT_NE(links[0].LastEvent.find("refused the password"), std::string::npos);
        }
        MainWindow().SetIdleTimerEnabled(false);
        StopNetwork();
    }
}

TEST_F(MasterTest, SlaveMustProveTheKeyBeforeItGetsTheJobOrGivesUpdates)
{
    const std::string key = DerivePasswordKey("s3cret");
    TPeer s = Connected("s3cret");
    // anything in the form of a challenge, answered once: the master is no
    // oracle for the challenges of other slaves
    s.SendLine("PswdReq:slave:0123456789ABCDEF");
    EXPECT_FALSE(s.ReadLine(200));
    s.SendLine("PswdReq:0123456789ABCDEF");
    EXPECT_EQ(s.ReadLine(), "Pswd:" + EncryptPassword(key, "0123456789ABCDEF"));
    s.SendLine("PswdReq:00000000DEADBEEF");
    EXPECT_FALSE(s.ReadLine(200));
    // "Ready" alone gets no job, only the master's own challenge
    s.SendLine("Ready");
    auto req = s.ReadLine();
    ASSERT_TRUE(req);
    ASSERT_EQ(req->rfind("PswdReq:", 0), 0u) << *req;
    // nor does an update get in before the proof
    const auto bytes = Update(2, {{1, 2, 3, 1}, {4, 4, 4, 1}}, {2, 2});
    std::ofstream(JobFile("$abc123.tmp"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    s.SendLine(UpdateLine("house/$abc123.tmp"));
    s.SendLine("NewSamples:12");
    s.Idle(150);
    EXPECT_TRUE(fs::exists(JobFile("$abc123.tmp")));
    EXPECT_EQ(doc.Session().Film.SampleCounts, (std::vector<int32_t>{1, 1}));
    EXPECT_EQ(NetSettings.NetworkSamples.load(), 0);
    // the master's own answer reflected back proves nothing
    s.SendLine("Pswd:" + EncryptPassword(key, req->substr(8)));
    EXPECT_TRUE(s.WaitClosed());
    auto links = SlaveLinks();
    ASSERT_EQ(links.size(), 1u);
    EXPECT_FALSE(links[0].Ready);
    EXPECT_NE(links[0].LastEvent.find("did not prove the password"), std::string::npos)
        << "[" << links[0].LastEvent << "]";
}

TEST_F(MasterTest, SlaveThatNeverProvesIsDroppedInTime)
{
    NetTimeouts().Handshake = std::chrono::milliseconds(200);
    NetTimeouts().PenaltyMost = std::chrono::milliseconds(200);
    NetTimeouts().SilentGrace = std::chrono::milliseconds(5);
    NetTimeouts().GuessesPerSecond = 640; // a full table of answers ahead is judged in 100 ms
    TPeer s = Connected("s3cret");
    s.SendLine("Ready");
    ASSERT_TRUE(s.ReadLine());
    EXPECT_TRUE(s.WaitClosed());
    EXPECT_NE(SlaveLinks()[0].LastEvent.find("in time"), std::string::npos);
}

TEST_F(MasterTest, StoppingTheNetworkDoesNotStopTheRender)
{
    TPeer s = Connected();
    MainWindow().SetIdleTimerEnabled(true);
    RunState.ContinueRendering = true;
    StopNetwork();
    EXPECT_TRUE(s.WaitClosed());
    // the master closed it: the slave is not said to have; the slave is
    // named by host and port (many may share an address)
    EXPECT_EQ(reports_.Last(), "This master closed its connection to 127.0.0.1:" +
                                   std::to_string(slave_.Port()) + " (its network stopped)");
    EXPECT_EQ(reports_.Count("closed the connection"), 0u);
    HeadlessMainLoop().RunPending();
    EXPECT_FALSE(doc.Session().Control.AbortRequested.load());
    EXPECT_TRUE(RunState.ContinueRendering.load());
    EXPECT_EQ(NetworkState.load(), nsNone);
    MainWindow().SetIdleTimerEnabled(false);
}

TEST_F(MasterTest, NewSamplesAreCounted)
{
    TPeer s = Connected();
    // before the slave has its job, nothing is taken
    s.SendLine("NewSamples:7");
    s.SendLine("Ready");
    ASSERT_EQ(ReadJob(s), "Render:house/house.cmz");
    s.SendLine("NewSamples:12");
    s.SendLine("NewSamples:-5");
    s.SendLine("NewSamples:x");
    EXPECT_TRUE(s.IdleUntil([] { return NetSettings.NetworkSamples.load() == 12; }));
    s.Idle(150); // and the two after it change nothing
    EXPECT_EQ(NetSettings.NetworkSamples.load(), 12);
    // each is told, as a refused update is: the first at once, those within
    // the second after it together, counted, when it is over
    EXPECT_TRUE(s.IdleUntil([&] { return reports_.Count("(2 such refusals in the last second)") == 1; }));
    EXPECT_NE(reports_.Last().find("\"NewSamples:x\" from 127.0.0.1:"), std::string::npos) << reports_.Last();
    EXPECT_NE(reports_.Last().find("refused: no count of samples"), std::string::npos) << reports_.Last();
}

// The job's settings and material library are written only where they
// changed, so the master reads what stands in the shared folder first; any
// machine that shares the folder may have put something else there. A file
// far larger than the job's was read whole into memory (it is written over
// now), and a pipe held the master in its read for good (the job is refused
// now, as a save refuses to replace what is no file).
TEST_F(MasterTest, WhatStandsInTheJobFolderIsReadNoFurtherThanTheJobsOwnFile)
{
    std::ofstream(base_ / "models" / "house.mtl") << "newmtl wood\r\nKd 1 1 1\r\n";
    doc.Scene.MtlFileName = "house.mtl";
    JobSettingsWriter() = [](TDocument&, const std::string&, const std::string&) {
        return std::vector<std::string>{"FOV = 40"};
    };
    struct Case
    {
        const char* what;
        const char* file;
        std::function<void(const fs::path& file)> make;
        bool writtenOver; // else the job is refused
    };
    // (a pipe is removed, told, and the job's own file made in its place)
    const auto huge = [](const fs::path& file) {
        std::ofstream(file) << "x";
        fs::resize_file(file, uintmax_t(512) << 20); // sparse: no disk is used
    };
    const auto pipe = [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); };
    const Case cases[] = {
        {"512 MB for the settings", "house.ini", huge, true},
        {"512 MB for the material library", "house.mtl", huge, true},
        {"a pipe for the settings", "house.ini", pipe, true},
        {"a pipe for the material library", "house.mtl", pipe, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(JobFile(""));
        fs::create_directories(JobFile(""));
        c.make(JobFile(c.file));
        reports_.Clear();
        const int64_t before = BytesRead();
        ASSERT_GE(before, 0);
        EXPECT_EQ(StartNetwork(doc), c.writtenOver) << reports_.Last();
        EXPECT_LT(BytesRead() - before, int64_t(16) << 20);
        if (c.writtenOver) {
            EXPECT_TRUE(fs::is_regular_file(JobFile(c.file)));
            EXPECT_LT(fs::file_size(JobFile(c.file)), 100u);
        } else {
            EXPECT_EQ(reports_.Last().rfind("Cannot write", 0), 0u) << reports_.Last();
        }
        StopNetwork();
    }
}

TEST_F(MasterTest, ABusyOrFullSlaveIsTriedAgainAndSaysWhy)
{
    // a slave that serves another master, one with no place for it, one
    // that drops it before the job: each is tried again, and the link says
    // what happened; then it gets the job
    NetTimeouts().RetryAfter = std::chrono::milliseconds(100);
    TPeer s = Connected();
    struct Case
    {
        const char* line;
        const char* event;
    };
    const std::string at = "127.0.0.1:" + std::to_string(slave_.Port());
    const Case cases[] = {
        {"Busy", " serves another master"},
        {"TooManyPeers", " had no place for this master among the peers proving the password"},
        {nullptr, " closed the connection"},
    };
    for (const Case& c : cases) {
        if (c.line) s.SendLine(c.line);
        s.Close();
        EXPECT_TRUE(HeadlessMainLoop().RunUntil([&] { return SlaveLinks()[0].LastEvent == at + c.event; },
                                                std::chrono::milliseconds(10000)))
            << SlaveLinks()[0].LastEvent;
        EXPECT_FALSE(SlaveLinks()[0].GivenUp);
        auto again = slave_.Accept(10000);
        ASSERT_TRUE(again) << "not tried again after: " << c.event;
        s = std::move(*again);
    }
    s.SendLine("Ready");
    EXPECT_EQ(ReadJob(s), "Render:house/house.cmz");
    ASSERT_TRUE(
        HeadlessMainLoop().RunUntil([] { return SlaveLinks()[0].Ready; }, std::chrono::milliseconds(60000)));
    EXPECT_EQ(SlaveLinks()[0].LastEvent, "");
}

TEST_F(MasterTest, ALateSlaveIsToldByHowFarItCame)
{
    // the master's patience is short here; the text says where it came to
    // while it goes on, and where it ended
    NetTimeouts().Handshake = std::chrono::milliseconds(200);
    NetTimeouts().PenaltyMost = std::chrono::milliseconds(200);
    NetTimeouts().GuessesPerSecond = 640;
    NetTimeouts().SilentGrace = std::chrono::milliseconds(5);
    NetTimeouts().RetryAfter = std::chrono::milliseconds(60000); // once is enough
    const std::string key = DerivePasswordKey("s3cret");
    struct Case
    {
        int steps; // of the slave's side of the exchange
        const char* event;
    };
    const Case cases[] = {
        {0, " did not ask for the password in time"},
        {1, " did not judge this master's password answer in time"},
        {2, " did not prove the password in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event);
        TPeer s = Connected("s3cret");
        if (c.steps >= 1) {
            s.SendLine("PswdReq:00000000DEADBEEF");
            ASSERT_TRUE(s.ReadLine());
        }
        if (c.steps >= 2) {
            s.SendLine("Ready");
            ASSERT_TRUE(s.ReadLine());
        }
        // (the connection is taken here before the master's side of it runs)
        HeadlessMainLoop().RunUntil([] { return !SlaveLinks()[0].Progress.empty(); },
                                    std::chrono::milliseconds(10000));
        const std::string progress = SlaveLinks()[0].Progress;
        EXPECT_EQ(progress.rfind("127.0.0.1:" + std::to_string(slave_.Port()) + c.event, 0), 0u) << progress;
        EXPECT_TRUE(s.WaitClosed());
        const std::string event = SlaveLinks()[0].LastEvent;
        EXPECT_EQ(event, progress);
        EXPECT_EQ(SlaveLinks()[0].Progress, "");
        StopNetwork();
    }
}

// A relay at the slave's address proves itself as a slave would (passing a
// real slave's answers on) and then speaks for itself: the master takes no
// line of the session that is not sealed with its key.
TEST_F(MasterTest, ALineNotSealedWithTheSessionIsRefused)
{
    const std::string key = DerivePasswordKey("s3cret");
    const auto bytes = Update(2, {{1, 2, 3, 1}, {4, 4, 4, 1}}, {2, 2});
    struct Case
    {
        const char* what;
        std::function<std::string(const std::string& update)> line;
    };
    const Case cases[] = {
        {"plain", [](const std::string& u) { return u; }},
        {"sealed with another session's key",
         [&key](const std::string& u) {
             return SealLine(SessionKey(key, "0000000000000001", "0000000000000002"), TSealSide::Slave, 0, u);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPeer s = Connected("s3cret");
        ASSERT_EQ(ProveToMaster(s, key), "");
        // (the job of the second run goes on from the first's copies)
        ASSERT_TRUE(ReadJob(s, true).ends_with("Render:house/house.cmz"));
        RequestSlaveUpdates();
        ASSERT_EQ(s.ReadSession(), "RequestUpdate");
        std::ofstream(JobFile("$abc123.tmp"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        s.SendLine(c.line("NewSamples:12"));
        s.SendLine(c.line(UpdateLine("house/$abc123.tmp")));
        EXPECT_TRUE(s.WaitClosed());
        s.Idle(100);
        EXPECT_EQ(doc.Session().Film.SampleCounts, (std::vector<int32_t>{1, 1}));
        EXPECT_EQ(NetSettings.NetworkSamples.load(), 0);
        EXPECT_TRUE(fs::exists(JobFile("$abc123.tmp")));
        const auto link = SlaveLinks()[0];
        EXPECT_TRUE(link.GivenUp);
        EXPECT_NE(link.LastEvent.find("not sealed"), std::string::npos) << link.LastEvent;
        StopNetwork();
    }
    // sealed by the slave itself, both are taken
    TPeer s = Connected("s3cret");
    ASSERT_EQ(ProveToMaster(s, key), "");
    ASSERT_TRUE(ReadJob(s, true).ends_with("Render:house/house.cmz"));
    RequestSlaveUpdates();
    ASSERT_EQ(s.ReadSession(), "RequestUpdate");
    s.SendSession("NewSamples:12");
    s.SendSession(UpdateLine("house/$abc123.tmp"));
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([&] { return doc.Session().Film.SampleCounts[0] == 3; },
                                            std::chrono::milliseconds(60000)));
    EXPECT_EQ(NetSettings.NetworkSamples.load(), 12 + 2);
}

// A slave that proved the password still sends only what the job can hold:
// an update that claims another render size is refused before it is read
// (a sparse file of 1.34 GB claiming 2^26 pixels made the master allocate
// 2.7 GB and read for 22 s); one that claims more passes than its samples
// carry, more samples than its passes, more passes than it can have
// rendered (a pixel near the most a count holds, which the master's own
// passes then overflowed), or sums that no such samples make (every pixel
// white or black) is refused; and each is removed once refused.
TEST_F(MasterTest, AnUpdateIsCheckedAgainstTheJobBeforeItIsRead)
{
    const std::string key = DerivePasswordKey("s3cret");
    TPeer s = Connected("s3cret");
    ASSERT_EQ(ProveToMaster(s, key), "");
    ASSERT_EQ(ReadJob(s, true), "Render:house/house.cmz");
    struct Case
    {
        const char* what;
        std::function<void(const fs::path& file)> write;
        const char* why;
    };
    const auto written = [](const std::vector<uint8_t>& bytes) {
        return [bytes](const fs::path& file) {
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        };
    };
    const Case cases[] = {
        {"2^26 pixels for a job of 2",
         [](const fs::path& file) {
             const auto head = Update(1, {}, {});
             std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), 8);
             const int32_t n = int32_t(MaxUpdatePixels);
             const int fd = ::open(file.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, &n, 4, 4), 4);
             ASSERT_EQ(::ftruncate(fd, off_t(8 + 20 * int64_t(n))), 0); // sparse: no disk is used
             ::close(fd);
         },
         "length is not that of an update of the job"},
        {"2^31 - 1 passes and no samples",
         written(Update(std::numeric_limits<int32_t>::max(), {{}, {}}, {0, 0})), "claims 2147483647 passes"},
        // the master's own passes then overflowed the count
        {"one pixel of 2^31 - 10 samples and passes to match",
         written(Update(std::numeric_limits<int32_t>::max() - 9, {{1, 1, 1, 1}, {1, 1, 1, 1}},
                        {std::numeric_limits<int32_t>::max() - 9, 1})),
         "claims 2147483638 passes, more than a slave renders in the "},
        {"sums of 1e38 (every pixel white)",
         written(Update(1, {{1e38f, 1e38f, 1e38f, 1}, {1e38f, 0, 0, 1}}, {1, 1})),
         "holds a sum that its 1 samples cannot make"},
        {"sums of -1e30 (every pixel black)",
         written(Update(1, {{-1e30f, -1e30f, -1e30f, 1}, {0, 0, 0, 1}}, {1, 1})),
         "holds a sum that its 1 samples cannot make"},
        {"more samples than passes", written(Update(1, {{2, 2, 2, 2}, {1, 1, 1, 1}}, {2, 1})),
         "gives a pixel 2 samples in 1 passes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reports_.Clear();
        const long before = PeakMemoryKb();
        RequestSlaveUpdates();
        ASSERT_EQ(s.ReadSession(), "RequestUpdate");
        c.write(JobFile("$big000.tmp"));
        // sealed as written (a length not the job's is refused unread: its
        // digest is never taken)
        const uintmax_t size = fs::file_size(JobFile("$big000.tmp"));
        s.SendSession(size > (uintmax_t(1) << 20)
                          ? "Update:" +
                                SealedFileText("house/$big000.tmp", TFileSeal{size, std::string(64, '0')})
                          : UpdateLine("house/$big000.tmp"));
        ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return NetPendingUpdates.load() == 0; },
                                                std::chrono::milliseconds(60000)));
        // told to the slave, and here (once a second at most)
        const auto told = s.ReadSession();
        ASSERT_TRUE(told);
        EXPECT_EQ(told->rfind("UpdateRefused:", 0), 0u) << *told;
        EXPECT_NE(told->find(c.why), std::string::npos) << *told;
        EXPECT_TRUE(s.IdleUntil([&] { return reports_.Count(c.why) == 1; }, 10000)) << reports_.Last();
        EXPECT_FALSE(fs::exists(JobFile("$big000.tmp")));
        EXPECT_EQ(doc.Session().Film.SampleCounts, (std::vector<int32_t>{1, 1}));
        EXPECT_EQ(SlaveLinks()[0].Passes, 0);
        EXPECT_EQ(NetSettings.NetworkSamples.load(), 0);
        // nothing near the size the update claims was ever held
        EXPECT_LT(PeakMemoryKb() - before, 256 * 1024);
    }
}

// A proven slave held its update requests and answered them all in one
// write: each update was checked against the passes merged so far (none
// yet), and 567,666 passes were merged in 10.5 s where at most 10,000 a
// second are rendered. Each is checked against every pass taken from that
// slave, merged or still waiting for its merge.
TEST_F(MasterTest, AnswersSentTogetherCountTogetherAgainstThePassRate)
{
    const std::string key = DerivePasswordKey("s3cret");
    const auto start = std::chrono::steady_clock::now();
    TPeer s = Connected("s3cret");
    ASSERT_EQ(ProveToMaster(s, key), "");
    ASSERT_EQ(ReadJob(s, true), "Render:house/house.cmz");
    // one update alone is within the rate once the slave has had a second
    s.Idle(1100);
    constexpr int kHeld = 20;
    constexpr int32_t kPasses = 9000;
    for (int i = 0; i < kHeld; ++i) {
        RequestSlaveUpdates();
        ASSERT_EQ(s.ReadSession(), "RequestUpdate");
        const auto bytes =
            Update(kPasses, {{kPasses, kPasses, kPasses, kPasses}, {1, 1, 1, 1}}, {kPasses, 1});
        std::ofstream(JobFile("$held" + std::to_string(10 + i) + ".tmp"), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    for (int i = 0; i < kHeld; ++i)
        s.SendSession(UpdateLine("house/$held" + std::to_string(10 + i) + ".tmp"));
    // every one merged or refused
    ASSERT_TRUE(HeadlessMainLoop().RunUntil(
        [&] { return SlaveLinks()[0].Updates + SlaveLinks()[0].Refused == kHeld; },
        std::chrono::milliseconds(60000)))
        << reports_.Last();
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    const int64_t most = 1 + elapsed.count() * 10;
    const TSlaveLink link = SlaveLinks()[0];
    EXPECT_GE(link.Updates, 1);
    EXPECT_LE(link.Passes, most) << link.Updates << " updates merged in " << elapsed.count() << " ms";
    EXPECT_EQ(int64_t(link.Updates) * kPasses, link.Passes);
    EXPECT_EQ(link.Refused, kHeld - link.Updates);
    // each refusal told to the slave, and here counted (the first at once,
    // the rest once a second)
    for (int i = link.Updates; i < kHeld; ++i) {
        const auto told = s.ReadSession();
        ASSERT_TRUE(told);
        EXPECT_EQ(told->rfind("UpdateRefused:", 0), 0u) << *told;
        EXPECT_NE(told->find("more than a slave renders"), std::string::npos) << *told;
    }
    EXPECT_TRUE(s.IdleUntil([&] { return reports_.Count("such refusals in the last second") >= 1; }));
    EXPECT_LE(reports_.Count("more than a slave renders"), 3u);
}

// A slave that will not render the job (a size it cannot hold, settings it
// cannot read) says so: the master tells it, by the slave's host and port,
// and gives that slave up; its own render goes on.
TEST_F(MasterTest, AJobTheSlaveRefusesIsToldAndTheSlaveGivenUp)
{
    const std::string key = DerivePasswordKey("s3cret");
    TPeer s = Connected("s3cret");
    ASSERT_EQ(ProveToMaster(s, key), "");
    ASSERT_EQ(ReadJob(s, true), "Render:house/house.cmz");
    s.SendSession("JobRefused:its render size 65535 x 65535 is larger than the render buffers hold");
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return SlaveLinks()[0].GivenUp; },
                                            std::chrono::milliseconds(60000)));
    EXPECT_EQ(reports_.Count("127.0.0.1:" + std::to_string(slave_.Port()) +
                             " refused the job: its render size 65535 x 65535"),
              1u);
    EXPECT_TRUE(s.WaitClosed());
    EXPECT_EQ(NetworkState.load(), nsMaster);
}

// A master on the slave's own machine came from the address it reached,
// 127.0.0.1, which every program of the machine shares: 320 wrong answerers
// there held it out for good. It comes from a loopback address of its own,
// outside 127.0.0.0/24, drawn anew each time, so that the slave counts it as
// a host and a network of its own.
TEST_F(MasterTest, AMasterOnTheSlavesMachineComesFromAnAddressOfItsOwn)
{
    NetTimeouts().RetryAfter = std::chrono::milliseconds(50);
    TPeer s = Connected();
    std::vector<std::string> from{s.PeerAddress()};
    for (int i = 0; i < 3; ++i) {
        s.SendLine("Busy");
        s.Close();
        auto again = slave_.Accept(10000);
        ASSERT_TRUE(again);
        s = std::move(*again);
        from.push_back(s.PeerAddress());
    }
    for (const std::string& address : from) {
        EXPECT_EQ(address.rfind("127.", 0), 0u) << address;
        EXPECT_NE(address.rfind("127.0.0.", 0), 0u) << address;
    }
    EXPECT_NE(from[0], from[1]);
    // and the slave takes it as any master
    s.SendLine("Ready");
    EXPECT_EQ(ReadJob(s), "Render:house/house.cmz");
}
