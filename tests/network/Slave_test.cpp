// The slave on loopback against a peer played by the test: the password
// exchange, "Busy", the jobs it takes and refuses, and its updates.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "NetPeer.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/Worker.h"
#include "online/net/NetProtocol.h"
#include "online/net/Network.h"
#include "render/ThreadContext.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "tests/common/HostilePeers.h"
#include "tests/common/ProcessStateScope.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

using namespace cx;
using namespace cx::test_net;
using namespace cx::test_hostile;
namespace fs = std::filesystem;

namespace {

class SlaveTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override
    {
        InstallHeadlessApp(doc);
        fs::create_directories(base_ / "share" / "job");
        fs::create_directories(base_ / "outside");
        std::ofstream(base_ / "share" / "job" / "house.cmz") << "model";
        std::ofstream(base_ / "share" / "job" / "notes.txt") << "text";
        std::ofstream(base_ / "outside" / "other.cmz") << "model";
        fs::create_symlink(base_ / "outside" / "other.cmz", base_ / "share" / "job" / "link.cmz");
        model_ = fs::canonical(base_ / "share" / "job" / "house.cmz").string();
        Configure();
    }
    // The slave's settings and what it does to the program, played by the
    // test (again after ResetNetworkState).
    void Configure()
    {
        NetSettings.NetworkMode = nmSlave;
        NetSettings.NetPort = 0; // an ephemeral port
        NetSettings.NetSharedFolder = (base_ / "share").string() + "/";
        NetworkPorts().PostTask = [this](TDocument&, const std::vector<TWorker>& codes) {
            posted_.push_back(codes);
        };
        NetworkPorts().Report = [this](const std::string& text) { reports_.Add(text); };
        NetworkPorts().SerializeRenderBuffer = [this](TDocument&, const std::string& file) {
            ++serialised_;
            std::ofstream(file, std::ios::binary) << "samples";
            return true;
        };
    }
    void TearDown() override
    {
        // the network stops: its reports point into this test
        ResetNetworkState();
    }

    void StartSlave(const std::string& password = "")
    {
        NetSettings.NetPasswordKey = password.empty() ? std::string() : DerivePasswordKey(password);
        ASSERT_TRUE(StartNetwork(doc));
        ASSERT_EQ(NetworkState.load(), nsSlave);
        port_ = uint16_t(SlaveListenPort());
        ASSERT_GT(port_, 0);
    }
    // A connected master that proved the password and was proven in turn.
    TPeer Master(const std::string& password = "")
    {
        TPeer p;
        EXPECT_TRUE(p.Connect(port_));
        if (password.empty()) {
            EXPECT_EQ(p.ReadLine(), "Ready");
            return p;
        }
        EXPECT_EQ(ProveToSlave(p, DerivePasswordKey(password)), "");
        return p;
    }

    test_support::TProcessStateScope processState_{doc};
    test_support::TTempFolder folder_{"cx-slave"};
    const fs::path base_{folder_.Path()};
    std::string model_;
    uint16_t port_ = 0;
    std::vector<std::vector<TWorker>> posted_;
    TReportLog reports_;
    int serialised_ = 0;
};

const std::vector<TWorker> kNewJob = {wkLoadNetObj, wkBuildKDTree, wkSetupScene, wkRender};

} // namespace

TEST_F(SlaveTest, WithoutPasswordReadyAtOnceOnLoopbackOnly)
{
    StartSlave();
    EXPECT_EQ(reports_.Last(), "Listening on 127.0.0.1:" + std::to_string(port_));
    TPeer p = Master();
    p.SendLine("Render:job/house.cmz");
    ASSERT_TRUE(p.IdleUntil([&] { return !posted_.empty(); }));
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0], kNewJob);
    EXPECT_EQ(MainState.LoadedModelPath, model_);
}

TEST_F(SlaveTest, CommandsWaitForTheRightPassword)
{
    StartSlave("s3cret");
    TPeer p;
    ASSERT_TRUE(p.Connect(port_));
    auto req = p.ReadLine();
    ASSERT_TRUE(req);
    ASSERT_EQ(req->size(), 8u + 16u);
    EXPECT_EQ(req->substr(0, 8), "PswdReq:");
    // nothing before the password is taken
    p.SendLine("Render:job/house.cmz");
    p.SendLine("RequestUpdate");
    p.Idle(150);
    EXPECT_TRUE(posted_.empty());
    const std::string key = DerivePasswordKey("s3cret");
    p.SendLine("Pswd:" + EncryptPassword(key, req->substr(8)));
    EXPECT_EQ(p.ReadLine(), "Ready");
    // the master's challenge and the first sealed command in one piece:
    // both, in order
    const std::string own = MakeChallenge();
    const std::string session = SessionKey(key, req->substr(8), own);
    p.Send(NetLine("PswdReq:" + own) +
           NetLine(SealLine(session, TSealSide::Master, 0, "Render:job/house.cmz")));
    EXPECT_EQ(p.ReadLine(), "Pswd:" + SlaveAnswer(key, own));
    ASSERT_TRUE(p.IdleUntil([&] { return !posted_.empty(); }));
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0], kNewJob);
}

TEST_F(SlaveTest, WrongPasswordIsToldAndTheRightOneGetsIn)
{
    StartSlave("s3cret");
    TPeer p;
    ASSERT_TRUE(p.Connect(port_, "127.0.0.2"));
    auto req = p.ReadLine();
    ASSERT_TRUE(req);
    p.SendLine("Pswd:" + EncryptPassword(DerivePasswordKey("guess"), req->substr(8)));
    EXPECT_EQ(p.ReadLine(), "WrongPassword");
    EXPECT_TRUE(p.WaitClosed());
    // the right one still gets in (its network waits its turn first)
    TPeer ok = Master("s3cret");
    ok.SendSession("Render:job/house.cmz");
    EXPECT_TRUE(ok.IdleUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(posted_.size(), 1u);
}

// What a guesser gets done: 32 threads answer every challenge wrongly and
// hang up 20 ms after answering, from one address or from a new address
// each time; the slave counts the answers it judged.
TEST_F(SlaveTest, GuessingIsSlowedFromOneAddressAndFromMany)
{
    constexpr double kSeconds = 3;
    for (const bool rotating : {false, true}) {
        SCOPED_TRACE(rotating ? "rotating addresses" : "one address");
        ResetNetworkState();
        NetSettings.NetworkMode = nmSlave;
        NetSettings.NetPort = 0;
        NetSettings.NetSharedFolder = (base_ / "share").string() + "/";
        std::atomic<int> judged{0};
        NetworkPorts().Report = [&judged](const std::string& text) {
            if (text.rfind("Wrong password from ", 0) == 0) judged.fetch_add(1);
        };
        StartSlave("s3cret");
        const TNetTimeouts timeouts = NetTimeouts();
        std::atomic<uint32_t> next{0};
        TAttackers guessers;
        const auto start = std::chrono::steady_clock::now();
        guessers.Start(32, [&](int, const std::atomic<bool>& stop) {
            const std::string wrong = DerivePasswordKey("guess");
            while (!stop) {
                const uint32_t k = next.fetch_add(1);
                // rotating: another /24 every time
                const std::string from =
                    rotating ? "127.10." + std::to_string(k % 256) + "." + std::to_string(1 + (k / 256) % 254)
                             : "127.0.0.2";
                const int fd = ConnectFrom(from, port_);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
                const auto req = ReadFirstLine(fd, 2000);
                if (req && req->rfind("PswdReq:", 0) == 0) {
                    const std::string answer = NetLine("Pswd:" + EncryptPassword(wrong, req->substr(8)));
                    if (::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL) > 0) ReadFirstLine(fd, 20);
                }
                ::close(fd);
            }
        });
        HeadlessMainLoop().RunUntil([] { return false; },
                                    std::chrono::milliseconds(int64_t(kSeconds * 1000)));
        const int count = judged.load();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        guessers.Stop();
        std::printf("[ guesses  ] %s: %d judged in %.2f s, %.1f a second\n",
                    rotating ? "rotating addresses" : "one address", count, seconds, count / seconds);
        // what the waits allow in the time (a slower machine only makes
        // fewer): from anywhere together a few a second; from one address
        // as many only whenever its network's wait is over, the wait
        // doubling with each of them
        int allowed = 0, failures = 0;
        for (auto t = std::chrono::milliseconds(0); t.count() <= kSeconds * 1000;) {
            allowed += timeouts.GuessesPerSecond;
            failures += timeouts.GuessesPerSecond;
            t += std::min(timeouts.PenaltyBase * (int64_t(1) << std::min(failures - 1, 20)),
                          timeouts.PenaltyMost);
        }
        if (rotating) allowed = timeouts.GuessesPerSecond * (int(kSeconds) + 1);
        EXPECT_GE(count, 1) << "no guess was judged at all";
        EXPECT_LE(count, allowed);

        // a master from another network gets in once its answer's turn comes
        TPeer ok;
        ASSERT_TRUE(ok.Connect(port_, "127.0.1.1"));
        auto req = ok.ReadLine(10000);
        ASSERT_TRUE(req && req->rfind("PswdReq:", 0) == 0);
        ok.SendLine("Pswd:" + EncryptPassword(DerivePasswordKey("s3cret"), req->substr(8)));
        EXPECT_EQ(ok.ReadLine(10000), "Ready");
        StopNetwork(true);
    }
}

TEST_F(SlaveTest, AFloodOfSilentPeersKeepsNoMasterOut)
{
    // silent peers fill the table of peers that have not proven the
    // password, and come back whenever they are dropped: 4 from each of 16
    // addresses, then one from each of 64 (so that no host holds more places
    // than a master's)
    // long enough for the real master's own handshake on a busy machine
    NetTimeouts().Handshake = std::chrono::milliseconds(3000);
    StartSlave("s3cret");
    const std::string key = DerivePasswordKey("s3cret");
    size_t jobs = 0;
    for (const int perHost : {4, 1}) {
        SCOPED_TRACE(std::to_string(perHost) + " from each address");
        std::atomic<int> challenged{0};
        TAttackers flood;
        StartSilentFlood(flood, port_, 64 / perHost, challenged, perHost);
        ASSERT_TRUE(
            HeadlessMainLoop().RunUntil([&] { return challenged.load() >= 64; }, std::chrono::seconds(60)));
        // two masters, one after the other, each gets in and gets its job done
        for (int n = 1; n <= 2; ++n) {
            TPeer master;
            ASSERT_TRUE(master.Connect(port_));
            ASSERT_EQ(ProveToSlave(master, key), "") << "master " << n;
            master.SendSession("Render:job/house.cmz");
            ++jobs;
            ASSERT_TRUE(HeadlessMainLoop().RunUntil([&] { return posted_.size() >= jobs; },
                                                    std::chrono::seconds(60)));
            master.Close();
            ASSERT_TRUE(
                HeadlessMainLoop().RunUntil([] { return !SlaveHasMaster(); }, std::chrono::seconds(60)));
        }
        flood.Stop();
    }
}

TEST_F(SlaveTest, AHostAtItsLimitReplacesItsOwnSilentPeers)
{
    // a master's machine left four silent connections behind (a hung run):
    // its next attempt waits until the oldest had its chance, then takes its
    // place, and never one of another host
    StartSlave("s3cret");
    std::vector<TPeer> stale(4);
    for (TPeer& p : stale) {
        ASSERT_TRUE(p.Connect(port_));
        ASSERT_TRUE(p.ReadLine());
    }
    TPeer other;
    ASSERT_TRUE(other.Connect(port_, "127.0.0.2"));
    ASSERT_TRUE(other.ReadLine());
    TPeer master;
    ASSERT_TRUE(master.Connect(port_));
    // the four had no time to answer yet: it waits
    EXPECT_FALSE(master.ReadLine(200));
    EXPECT_FALSE(master.Closed());
    EXPECT_EQ(ProveToSlave(master, DerivePasswordKey("s3cret")), "");
    EXPECT_TRUE(stale[0].WaitClosed());
    for (size_t i = 1; i < stale.size(); ++i)
        EXPECT_FALSE(stale[i].WaitClosed(100)) << i;
    EXPECT_FALSE(other.WaitClosed(100));
}

TEST_F(SlaveTest, SecondMasterIsBusy)
{
    StartSlave();
    TPeer first = Master();
    TPeer second;
    ASSERT_TRUE(second.Connect(port_));
    EXPECT_EQ(second.ReadLine(), "Busy");
    EXPECT_TRUE(second.WaitClosed());
    first.SendLine("Render:job/house.cmz");
    EXPECT_TRUE(first.IdleUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(posted_.size(), 1u);
    // once the first has gone, another master is served
    first.Close();
    second.Idle(150);
    TPeer third = Master();
    EXPECT_FALSE(third.Closed());
}

TEST_F(SlaveTest, HostilePathsAreRefused)
{
    StartSlave();
    TPeer p = Master();
    const std::string outside = (base_ / "outside" / "other.cmz").string();
    for (const std::string& path : {std::string("../outside/other.cmz"), outside, std::string("job/link.cmz"),
                                    std::string("job/../job/house.cmz"), std::string("job/missing.cmz"),
                                    std::string("job/notes.txt"), std::string("job"), std::string("")}) {
        p.SendLine("Render:" + path);
        p.SendLine("RestartRender:" + path);
    }
    p.SendLine("RequestUpdate");
    // each refused, and told: the first at once, the rest of that second
    // together, counted
    EXPECT_TRUE(p.IdleUntil([&] { return reports_.Count("(15 such refusals in the last second)") == 1; }));
    EXPECT_TRUE(posted_.empty());
    EXPECT_EQ(reports_.Count("Job from 127.0.0.1:"), 2u);
    EXPECT_TRUE(MainState.LoadedModelPath.empty());
    // a peer whose jobs were all refused was served nothing (a one-job
    // slave goes on)
    EXPECT_EQ(SlaveMastersServed(), 0);
    // the connection stays usable
    p.SendLine("render:" + model_); // an absolute path inside the share, any letter case of the command
    EXPECT_TRUE(p.IdleUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(posted_.size(), 1u);
    EXPECT_EQ(SlaveMastersServed(), 1);
}

// A job that came while the slave's program was closing, with its last pass
// still drawing, gave the draw threads new contexts (freeing the random
// generators they drew with) without waiting for them. A closing slave takes
// no job.
TEST_F(SlaveTest, AJobThatComesWhileTheProgramClosesIsNotTaken)
{
    StartSlave();
    TPeer p = Master();
    std::atomic<int> refused{0};
    NetworkPorts().Report = [&refused](const std::string& text) {
        if (text.rfind("Job from ", 0) == 0 && text.find(" refused: ") != std::string::npos) ++refused;
    };
    CreateThreadContextsSeeded(doc, 2, 1);
    const TThreadRandom* drawnWith = doc.Session().Threads[0].Random;
    RunState.DrawThreadsRunning = 1; // the last pass still draws
    HeadlessMainLoop().BeginShutdown();
    p.SendLine("Render:job/house.cmz");
    // refused at once by the slave: the job before it is with the main thread
    p.SendLine("Render:job/notes.txt");
    const bool answered = p.IdleUntil([&refused] { return refused.load() > 0; });
    HeadlessMainLoop().RunPending();
    HeadlessMainLoop().Adopt();
    RunState.DrawThreadsRunning = 0;
    ASSERT_TRUE(answered);
    EXPECT_EQ(doc.Session().Threads[0].Random, drawnWith);
    EXPECT_TRUE(posted_.empty());
    EXPECT_TRUE(MainState.LoadedModelPath.empty());
}

TEST_F(SlaveTest, SameModelOnlyRestartsOrResumes)
{
    StartSlave();
    TPeer p = Master();
    MainState.LoadedModelPath = model_;
    std::string otherCase = model_;
    otherCase.replace(otherCase.size() - 9, 9, "HOUSE.CMZ"); // the loaded path in other letters
    std::ofstream(base_ / "share" / "job" / "HOUSE.CMZ") << "model";
    p.SendLine("ResumeRender:job/HOUSE.CMZ");
    p.SendLine("RestartRender:job/house.cmz");
    p.SendLine("RestartRenderRegenGrass:job/house.cmz");
    ASSERT_TRUE(p.IdleUntil([&] { return posted_.size() >= 3; }));
    ASSERT_EQ(posted_.size(), 3u);
    EXPECT_EQ(posted_[0], std::vector<TWorker>{wkRender});
    EXPECT_TRUE(doc.State.KeepRenderBuffer.load() == false); // the last command's choice
    EXPECT_EQ(posted_[1], (std::vector<TWorker>{wkLoadNetSettings, wkSetupScene, wkRender}));
    EXPECT_EQ(posted_[2],
              (std::vector<TWorker>{wkLoadNetSettings, wkBuildGrass, wkBuildKDTree, wkSetupScene, wkRender}));
    // another model: the whole job
    std::ofstream(base_ / "share" / "job" / "shed.cmz") << "model";
    p.SendLine("ResumeRender:job/shed.cmz");
    ASSERT_TRUE(p.IdleUntil([&] { return posted_.size() >= 4; }));
    ASSERT_EQ(posted_.size(), 4u);
    EXPECT_EQ(posted_[3], kNewJob);
    EXPECT_EQ(fs::path(MainState.LoadedModelPath).filename(), "shed.cmz");
    // a task running: commands are ignored
    CurrentTask = wkLoadNetObj;
    p.SendLine("Render:job/house.cmz");
    p.Idle(150);
    EXPECT_EQ(posted_.size(), 4u);
    CurrentTask = wkNone;
}

TEST_F(SlaveTest, RenderingSlaveAnswersUpdateRequests)
{
    StartSlave();
    TPeer p = Master();
    p.SendLine("Render:job/house.cmz");
    ASSERT_TRUE(p.IdleUntil([&] { return MainState.LoadedModelPath == model_; }));
    // rendering (no task), nothing new yet: no answer
    doc.State.PassCount = 0;
    p.SendLine("RequestUpdate");
    EXPECT_FALSE(p.ReadLine(300));
    EXPECT_EQ(serialised_, 0);
    // passes done: the samples go to a new file of the job folder
    doc.State.PassCount = 3;
    p.SendLine("requestupdate");
    auto line = p.ReadLine();
    ASSERT_TRUE(line);
    ASSERT_EQ(line->rfind("Update:job/$", 0), 0u) << *line;
    const fs::path file = base_ / "share" / line->substr(7);
    EXPECT_EQ(file.extension(), ".tmp");
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "samples");
    // a task running: no answer
    CurrentTask = wkBuildKDTree;
    p.SendLine("RequestUpdate");
    EXPECT_FALSE(p.ReadLine(300));
    CurrentTask = wkNone;
    EXPECT_EQ(serialised_, 1);
}

TEST_F(SlaveTest, OverLongLineEndsTheConnection)
{
    StartSlave();
    TPeer p = Master();
    p.Send(std::string(MaxNetLineLength + 10, 'R'));
    EXPECT_TRUE(p.WaitClosed());
    // the slave serves the next master
    TPeer next = Master();
    EXPECT_FALSE(next.Closed());
}

TEST_F(SlaveTest, LosingTheMasterStopsTheRender)
{
    StartSlave("pw");
    TPeer p = Master("pw");
    // rendering between two passes
    MainWindow().SetIdleTimerEnabled(true);
    RunState.ContinueRendering = true;
    p.Close();
    ASSERT_TRUE(HeadlessMainLoop().RunUntil(
        [&] {
            return doc.Session().Control.AbortRequested.load() &&
                   HeadlessMainForm().caption == "Disconnected";
        },
        std::chrono::milliseconds(60000)));
    EXPECT_TRUE(doc.Session().Control.StopRequested.load());
    EXPECT_FALSE(RunState.ContinueRendering.load());
    EXPECT_EQ(HeadlessMainForm().caption, "Disconnected");
    EXPECT_EQ(HeadlessMainForm().appTitle, "Disconnected");
    MainWindow().SetIdleTimerEnabled(false);
}

TEST_F(SlaveTest, ListeningFailureIsReported)
{
    StartSlave();
    const int32_t taken = SlaveListenPort();
    StopNetwork(true);
    // a second slave on the port of a first one
    TListener other;
    NetSettings.NetPort = other.Port();
    NetSettings.NetListenAddress = "127.0.0.1";
    reports_.Clear();
    EXPECT_FALSE(StartNetwork(doc));
    EXPECT_EQ(NetworkState.load(), nsNone);
    EXPECT_NE(reports_.Last().find("Unable to listen"), std::string::npos);
    EXPECT_NE(taken, 0);
}

TEST_F(SlaveTest, UnprovenPeersNeverHoldTheMasterSlot)
{
    // long enough for the real master's own handshake on a busy machine
    NetTimeouts().Handshake = std::chrono::milliseconds(3000);
    StartSlave("s3cret");
    // one that says nothing, one that sends a byte now and then, one that
    // serves its wrong-password wait (from another machine)
    TPeer silent, dribbler, guesser;
    ASSERT_TRUE(silent.Connect(port_));
    ASSERT_TRUE(dribbler.Connect(port_));
    ASSERT_TRUE(guesser.Connect(port_, "127.0.0.2"));
    for (TPeer* p : {&silent, &dribbler, &guesser})
        ASSERT_TRUE(p->ReadLine()) << "no challenge";
    dribbler.Send("P");
    guesser.SendLine("Pswd:" + EncryptPassword(DerivePasswordKey("guess"), "0000000000000000"));
    guesser.Idle(50);
    dribbler.Send("s");
    // a real master gets in at once, and gets its job done
    TPeer master = Master("s3cret");
    master.SendSession("Render:job/house.cmz");
    ASSERT_TRUE(master.IdleUntil([&] { return !posted_.empty(); }));
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(guesser.ReadLine(), "WrongPassword");
    // the unproven ones are dropped once their time is up
    dribbler.Send("w");
    EXPECT_TRUE(silent.WaitClosed());
    EXPECT_TRUE(dribbler.WaitClosed());
    EXPECT_FALSE(master.Closed());
    // while the master is served, others are told so
    TPeer late;
    ASSERT_TRUE(late.Connect(port_, "127.0.0.3"));
    EXPECT_EQ(late.ReadLine(), "Busy");
}

TEST_F(SlaveTest, GuessesAreSlowedPerNetworkAndHangingUpCountsAsWrong)
{
    // "not slowed" is judged against the first wait, which is long beside a
    // loopback answer even on a slow machine
    constexpr double kBase = 2.0;
    NetTimeouts().PenaltyBase = std::chrono::milliseconds(int(kBase * 1000));
    std::atomic<int> judged{0};
    NetworkPorts().Report = [&judged](const std::string& text) {
        if (text.rfind("Wrong password from ", 0) == 0) judged.fetch_add(1);
    };
    StartSlave("s3cret");
    const std::string key = DerivePasswordKey("s3cret");
    const std::string wrong = DerivePasswordKey("guess");
    auto elapsedUntilReady = [&](const char* from, double& seconds) {
        TPeer p;
        ASSERT_TRUE(p.Connect(port_, from));
        auto req = p.ReadLine();
        ASSERT_TRUE(req);
        const auto start = std::chrono::steady_clock::now();
        p.SendLine("Pswd:" + EncryptPassword(key, req->substr(8)));
        EXPECT_EQ(p.ReadLine(), "Ready");
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    // a guesser that hangs up instead of waiting for the verdict, twice:
    // once before answering, once right after
    for (bool answer : {false, true}) {
        TPeer g;
        ASSERT_TRUE(g.Connect(port_, "127.0.0.2"));
        auto req = g.ReadLine();
        ASSERT_TRUE(req);
        if (answer) g.SendLine("Pswd:" + EncryptPassword(wrong, req->substr(8)));
        g.Idle(50);
        g.Close();
        g.Idle(30);
    }
    // another network is not slowed
    double other = 0;
    elapsedUntilReady("127.0.1.1", other);
    EXPECT_LT(other, kBase);
    // the guesser's next wrong guess counts the hang-ups: once it is judged
    // its network waits the first wait times 2^2, and a peer from another
    // of its addresses that comes after it waits that long, the right one
    // too
    TPeer guesser, neighbour;
    ASSERT_TRUE(guesser.Connect(port_, "127.0.0.2"));
    const auto guess = guesser.ReadLine();
    ASSERT_TRUE(guess);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(judged.load(), 1); // the answer of the second hang-up
    guesser.SendLine("Pswd:" + EncryptPassword(wrong, guess->substr(8)));
    ASSERT_TRUE(guesser.IdleUntil([&judged] { return judged.load() == 2; }));
    ASSERT_TRUE(neighbour.Connect(port_, "127.0.0.3"));
    const auto challenge = neighbour.ReadLine();
    ASSERT_TRUE(challenge);
    neighbour.SendLine("Pswd:" + EncryptPassword(key, challenge->substr(8)));
    EXPECT_EQ(neighbour.ReadLine(), "Ready");
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 4 * kBase);
    EXPECT_EQ(guesser.ReadLine(), "WrongPassword");
    neighbour.Close();
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return !SlaveHasMaster(); }, std::chrono::seconds(60)));
    // and once proven it is quick again
    double again = 0;
    elapsedUntilReady("127.0.0.2", again);
    EXPECT_LT(again, kBase);
}

TEST_F(SlaveTest, ProvesTheKeyToItsMasterOnlyOnce)
{
    StartSlave("s3cret");
    const std::string key = DerivePasswordKey("s3cret");
    // before the master proved itself nothing is answered
    TPeer stranger;
    ASSERT_TRUE(stranger.Connect(port_, "127.0.0.2"));
    ASSERT_TRUE(stranger.ReadLine());
    stranger.SendLine("PswdReq:0123456789ABCDEF");
    EXPECT_FALSE(stranger.ReadLine(200));
    stranger.Close();

    TPeer p;
    ASSERT_TRUE(p.Connect(port_));
    const auto req = p.ReadLine();
    ASSERT_TRUE(req);
    p.SendLine("Pswd:" + EncryptPassword(key, req->substr(8)));
    ASSERT_EQ(p.ReadLine(), "Ready");
    p.SendLine("PswdReq:00000000DEADBEEF");
    const auto answer = p.ReadLine();
    EXPECT_EQ(answer, "Pswd:" + SlaveAnswer(key, "00000000DEADBEEF"));
    // never the master's own answer to that text
    EXPECT_NE(answer, "Pswd:" + EncryptPassword(key, "00000000DEADBEEF"));
    // once per connection
    p.SendLine("PswdReq:0000000000000001");
    EXPECT_FALSE(p.ReadLine(200));
}

TEST_F(SlaveTest, PeerTextIsLoggedEscaped)
{
    StartSlave();
    TPeer p = Master();
    p.Send(std::string("Render:job/\x01we\x1b[2Jird\0name.cmz\r\n", 32));
    ASSERT_TRUE(p.IdleUntil([&] { return reports_.Last().find("job/\\x01we") != std::string::npos; }));
    const std::string last = reports_.Last();
    EXPECT_NE(last.find("job/\\x01we\\x1b[2Jird\\x00name.cmz"), std::string::npos) << last;
    for (unsigned char c : last)
        EXPECT_GE(c, 0x20);
}

namespace {

// Loopback answers take far less than this, on a busy machine too.
constexpr std::chrono::milliseconds kSlack{2000};

} // namespace

// Peers beside the master (in its own /24, or at its very address: the same
// machine, or machines behind one router) that answer wrongly and come back
// after each verdict kept every master out: each guess judged before the
// master's pushed its network's wait out again. Then at its very address
// they took the host's four places and its places to wait, each held until
// its verdict, so that a master was told there was no place for it, or had
// its place only after a wait and then waited a fresh one. An answer waits
// for its network's wait as it stood when its peer came, and the peers of a
// host wait for a place in the order they came: a master that answers at
// once gets in within one wait and a table of verdicts of its connection.
// Peers at its very address that hold all of that address's places (four
// to prove the password, four to wait) get it told at once that there is no
// place, and it tries again.
TEST_F(SlaveTest, PeersAtTheMastersAddressDelayItOneWaitAndATableOfVerdictsAtMost)
{
    const std::string key = DerivePasswordKey("s3cret");
    const std::string wrong = DerivePasswordKey("guess");
    struct Case
    {
        const char* at;
        int count;
        bool mixed; // a third silent, a third hanging up after their answer
    };
    const Case cases[] = {
        {"127.0.0.2", 4, false},   {"127.0.0.1", 4, false},  {"127.0.0.1", 8, false},
        {"127.0.0.1", 16, false},  {"127.0.0.1", 32, false}, {"127.0.0.1", 32, true},
        {"127.0.0.1", 160, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.mixed ? " mixed" : " wrong") + " peers at " + c.at +
                     ", the master at 127.0.0.1");
        ResetNetworkState();
        Configure();
        NetTimeouts().PenaltyBase = std::chrono::milliseconds(50);
        NetTimeouts().PenaltyMost = std::chrono::milliseconds(1000);
        NetTimeouts().GuessesPerSecond = 64; // a full table of verdicts in a second
        NetTimeouts().SilentGrace = std::chrono::milliseconds(100);
        const TNetTimeouts t = NetTimeouts();
        StartSlave("s3cret");
        std::atomic<int> judged{0};
        TAttackers peers;
        StartPeers(
            peers, port_, c.count, [&c](int, uint32_t) { return std::string(c.at); },
            [&c](int i) {
                if (!c.mixed || i % 3 == 0) return TPeerWay::AnswersAndWaits;
                return i % 3 == 1 ? TPeerWay::StaysSilent : TPeerWay::AnswersAndHangsUp;
            },
            [&wrong](const std::string& challenge) { return EncryptPassword(wrong, challenge); }, judged);
        // until their network's wait has grown to its longest
        ASSERT_TRUE(
            HeadlessMainLoop().RunUntil([&] { return judged.load() >= 8; }, std::chrono::seconds(60)));
        const auto most = AnswerWaitMost(t) + kSlack;
        const auto start = std::chrono::steady_clock::now();
        auto left = [&] {
            return int(std::max<int64_t>(1, (most - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                        std::chrono::steady_clock::now() - start))
                                                .count()));
        };
        TPeer master;
        ASSERT_TRUE(master.Connect(port_));
        const auto req = master.ReadLine(left());
        if (req == std::optional<std::string>("TooManyPeers")) {
            // its own address holds every place it has: told so at once (a
            // master tries again), never kept waiting past its time
            EXPECT_TRUE(std::string(c.at) == "127.0.0.1" && size_t(c.count) > kWaitingPerHost);
            peers.Stop();
            continue;
        }
        ASSERT_TRUE(req && req->rfind("PswdReq:", 0) == 0) << req.value_or("closed");
        master.SendLine("Pswd:" + EncryptPassword(key, req->substr(8)));
        EXPECT_EQ(master.ReadLine(left()), "Ready");
        std::printf("[ admitted ] %d%s peers at %s: the master after %.2f s\n", c.count,
                    c.mixed ? " mixed" : "", c.at,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peers.Stop();
    }
}

// 80 peers from ever new networks answer wrongly, wait for their verdict and
// come back at once, more than the table of unproven peers holds: a master
// was told "Busy", or dropped before its answer came. Places go in turn, and
// a peer whose answer may be on its way keeps its place: every master gets
// in, in time.
TEST_F(SlaveTest, AFloodOfWrongAnswersKeepsNoMasterOut)
{
    NetTimeouts().PenaltyBase = std::chrono::milliseconds(100);
    NetTimeouts().PenaltyMost = std::chrono::milliseconds(1000);
    NetTimeouts().GuessesPerSecond = 40; // the table turns over in 1.6 s
    NetTimeouts().Handshake = std::chrono::milliseconds(3000);
    const TNetTimeouts t = NetTimeouts();
    StartSlave("s3cret");
    const std::string key = DerivePasswordKey("s3cret");
    const std::string wrong = DerivePasswordKey("guess");
    std::atomic<uint32_t> next{0};
    std::atomic<int> judged{0};
    TAttackers flood;
    StartWrongAnswers(
        flood, port_, 80,
        [&next](int, uint32_t) {
            const uint32_t k = next.fetch_add(1);
            return "127.10." + std::to_string(k % 256) + "." + std::to_string(1 + (k / 256) % 254);
        },
        [&wrong](const std::string& c) { return EncryptPassword(wrong, c); }, judged);
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([&] { return judged.load() >= 64; }, std::chrono::seconds(60)));
    for (int n = 1; n <= 4; ++n) {
        TPeer master;
        ASSERT_TRUE(master.Connect(port_));
        const auto req = master.ReadLine(int((PlaceWaitMost(t) + kSlack).count()));
        ASSERT_TRUE(req && req->rfind("PswdReq:", 0) == 0)
            << "master " << n << ": " << req.value_or("closed");
        master.SendLine("Pswd:" + EncryptPassword(key, req->substr(8)));
        EXPECT_EQ(master.ReadLine(int((AnswerWaitMost(t) + kSlack).count())), "Ready") << "master " << n;
        master.Close();
        ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return !SlaveHasMaster(); }, std::chrono::seconds(60)));
    }
    flood.Stop();
}

// 160 peers at one address held the places to wait, 64 of them, so that a
// master there waited behind them all, past the time it was told. No host
// holds more than its own few places to wait, however many come (here
// several times what the whole table holds): the rest are told at once
// that there is no place, not that a master is served.
TEST_F(SlaveTest, NoHostHoldsMorePlacesToWaitThanItsOwn)
{
    NetTimeouts().SilentGrace = std::chrono::seconds(60); // nobody is given up meanwhile
    StartSlave("s3cret");
    // the host's places to prove the password, then its places to wait
    std::vector<TPeer> silent(kUnprovenPerHost + kWaitingPerHost);
    for (size_t i = 0; i < silent.size(); ++i) {
        ASSERT_TRUE(silent[i].Connect(port_, "127.0.0.2"));
        if (i < kUnprovenPerHost) {
            ASSERT_EQ(silent[i].ReadLine().value_or("").rfind("PswdReq:", 0), 0u) << i;
        }
    }
    for (size_t i = kUnprovenPerHost; i < silent.size(); ++i)
        EXPECT_FALSE(silent[i].ReadLine(50)) << "a waiting peer is told nothing yet: " << i;
    const size_t several = 4 * kWaitingMost;
    for (size_t n = 0; n < several; ++n) {
        TPeer late;
        ASSERT_TRUE(late.Connect(port_, "127.0.0.2"));
        ASSERT_EQ(late.ReadLine(), "TooManyPeers") << n;
        EXPECT_TRUE(late.WaitClosed());
    }
    // another host is challenged at once
    TPeer other;
    ASSERT_TRUE(other.Connect(port_, "127.0.0.3"));
    EXPECT_EQ(other.ReadLine().value_or("").rfind("PswdReq:", 0), 0u);
    // once a master is proven, the ones waiting and a newcomer hear so
    TPeer master = Master("s3cret");
    for (size_t i = kUnprovenPerHost; i < silent.size(); ++i)
        EXPECT_EQ(silent[i].ReadLine(), "Busy") << i;
    TPeer another;
    ASSERT_TRUE(another.Connect(port_, "127.0.0.4"));
    EXPECT_EQ(another.ReadLine(), "Busy");
}

// While every place to wait is taken, by hosts that hold their few each, a
// newcomer from a host that holds none takes the newest place of a host
// that holds the most, which is told there is no place.
TEST_F(SlaveTest, AFullTableOfPlacesToWaitMakesRoomForAnotherHost)
{
    NetTimeouts().SilentGrace = std::chrono::seconds(60); // nobody is given up meanwhile
    StartSlave("s3cret");
    const size_t hosts = kUnprovenMost / kUnprovenPerHost;
    std::vector<TPeer> proving(kUnprovenMost), waiting(kWaitingMost);
    auto from = [](size_t host) { return "127.0.1." + std::to_string(1 + host); };
    for (size_t i = 0; i < proving.size(); ++i) {
        ASSERT_TRUE(proving[i].Connect(port_, from(i / kUnprovenPerHost).c_str()));
        ASSERT_EQ(proving[i].ReadLine().value_or("").rfind("PswdReq:", 0), 0u) << i;
    }
    for (size_t i = 0; i < waiting.size(); ++i)
        ASSERT_TRUE(waiting[i].Connect(port_, from(i % hosts).c_str()));
    EXPECT_FALSE(waiting.back().ReadLine(50));
    TPeer newcomer;
    ASSERT_TRUE(newcomer.Connect(port_, "127.0.2.1"));
    EXPECT_FALSE(newcomer.ReadLine(200)) << "it waits for a place";
    size_t told = 0;
    for (auto& w : waiting)
        if (w.ReadLine(20) == std::optional<std::string>("TooManyPeers")) ++told;
    EXPECT_EQ(told, 1u);
}

// Something at an address the master was told to use (a host that is down
// and whose address was taken, a name that resolves elsewhere) passes the
// slave's challenge to the master and the master's answer back, is told
// "Ready", and then speaks for itself: nothing it says is taken.
TEST_F(SlaveTest, ARelayThatPassedTheProofOnGetsNothingDone)
{
    StartSlave("s3cret");
    const std::string key = DerivePasswordKey("s3cret");
    // the master's own challenge, which the relay passes on too
    const std::string masterChallenge = MakeChallenge();
    auto passTheChallengeOn = [&](TPeer& relay) {
        relay.SendLine("PswdReq:" + masterChallenge);
        EXPECT_EQ(relay.ReadLine(), "Pswd:" + SlaveAnswer(key, masterChallenge));
    };
    struct Case
    {
        const char* what;
        std::function<void(TPeer& relay, const std::string& slaveChallenge)> speak;
    };
    const Case cases[] = {
        {"its own job and update request at once",
         [](TPeer& relay, const std::string&) {
             relay.SendLine("Render:job/house.cmz");
             relay.SendLine("RequestUpdate");
         }},
        {"its own job once the master's challenge was answered",
         [&](TPeer& relay, const std::string&) {
             passTheChallengeOn(relay);
             relay.SendLine("Render:job/house.cmz");
         }},
        {"a job sealed with a key of its own",
         [&](TPeer& relay, const std::string& slaveChallenge) {
             passTheChallengeOn(relay);
             relay.SendLine(SealLine(SessionKey(DerivePasswordKey("guess"), slaveChallenge, masterChallenge),
                                     TSealSide::Master, 0, "Render:job/house.cmz"));
         }},
        {"a line the master sealed in another session",
         [&](TPeer& relay, const std::string&) {
             passTheChallengeOn(relay);
             relay.SendLine(SealLine(SessionKey(key, "0000000000000001", masterChallenge), TSealSide::Master,
                                     0, "Render:job/house.cmz"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TPeer relay;
        ASSERT_TRUE(relay.Connect(port_));
        const auto req = relay.ReadLine();
        ASSERT_TRUE(req && req->rfind("PswdReq:", 0) == 0);
        // the master's answer, passed back
        relay.SendLine("Pswd:" + EncryptPassword(key, req->substr(8)));
        ASSERT_EQ(relay.ReadLine(), "Ready");
        c.speak(relay, req->substr(8));
        EXPECT_TRUE(relay.WaitClosed(5000)) << "the slave kept the connection";
        EXPECT_TRUE(HeadlessMainLoop().RunUntil([] { return !SlaveHasMaster(); }, std::chrono::seconds(60)));
        relay.Idle(50);
        EXPECT_TRUE(posted_.empty());
        EXPECT_EQ(serialised_, 0);
        EXPECT_TRUE(MainState.LoadedModelPath.empty());
        // no master was served: a one-job slave goes on listening
        EXPECT_EQ(SlaveMastersServed(), 0);
    }
    // the master itself gets its job done
    TPeer master = Master("s3cret");
    master.SendSession("Render:job/house.cmz");
    ASSERT_TRUE(master.IdleUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(posted_.size(), 1u);
    EXPECT_EQ(SlaveMastersServed(), 1);
}

// A master that asks again and again and never takes its updates filled the
// shared folder with one update file per request; the slave keeps one at a
// time, and removes what its master did not take once it has gone.
TEST_F(SlaveTest, UpdateFilesAreKeptOneAtATimeAndRemovedWhenTheMasterGoes)
{
    StartSlave();
    TPeer p = Master();
    p.SendSession("Render:job/house.cmz");
    ASSERT_TRUE(p.IdleUntil([&] { return MainState.LoadedModelPath == model_; }));
    doc.State.PassCount = 3;
    auto updateFiles = [&] {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(base_ / "share" / "job"))
            if (e.path().filename().string().rfind("$", 0) == 0) files.push_back(e.path());
        return files;
    };
    std::vector<std::string> lines;
    for (int i = 0; i < 3; ++i) {
        p.SendSession("RequestUpdate");
        if (auto line = p.ReadSession(300)) lines.push_back(*line);
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Update:job/$", 0), 0u) << lines[0];
    EXPECT_EQ(updateFiles().size(), 1u);
    // taken (the master removes what it read): the next request is answered
    fs::remove(base_ / "share" / lines[0].substr(7));
    p.SendSession("RequestUpdate");
    const auto next = p.ReadSession();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->rfind("Update:job/$", 0), 0u) << *next;
    EXPECT_EQ(updateFiles().size(), 1u);
    EXPECT_EQ(serialised_, 2);
    // the master goes without taking it: nobody will
    p.Close();
    ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return !SlaveHasMaster(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(updateFiles().empty());
}

// Without a password a slave takes the first peer as its master, and one
// that says nothing held the slot for good; on an address other machines
// reach that is anyone's slot, which the slave says when it starts.
TEST_F(SlaveTest, WithoutPasswordOnEveryAddressItWarnsAndDropsASilentPeer)
{
    NetTimeouts().Handshake = std::chrono::milliseconds(300);
    NetSettings.NetListenAddress = "0.0.0.0";
    StartSlave();
    EXPECT_EQ(reports_.Count("Warning: no password is set"), 1u);
    TPeer silent;
    ASSERT_TRUE(silent.Connect(port_));
    EXPECT_EQ(silent.ReadLine(), "Ready");
    EXPECT_TRUE(silent.WaitClosed(10000)) << "a silent peer kept the slot";
    // a master that says what to do keeps it
    TPeer master = Master();
    master.SendSession("Render:job/house.cmz");
    ASSERT_TRUE(master.IdleUntil([&] { return !posted_.empty(); }));
    EXPECT_FALSE(master.WaitClosed(600));
    // on this machine only there is nothing to warn of
    StopNetwork(true);
    reports_.Clear();
    NetSettings.NetListenAddress = "127.0.0.1";
    StartSlave();
    EXPECT_EQ(reports_.Count("Warning"), 0u);
}

// A peer that takes the master slot and then says nothing held it for good:
// without a password as soon as it connected, with one once it proved the
// password (a relay that passed a real master's proof on, a master that
// hung). Each has the handshake's time to say what to do, then it is
// dropped and a master gets in.
TEST_F(SlaveTest, APeerThatTakesTheSlotAndSaysNothingIsDropped)
{
    NetTimeouts().Handshake = std::chrono::milliseconds(300);
    const std::string key = DerivePasswordKey("s3cret");
    struct Case
    {
        const char* what;
        const char* password;
        bool answerItsChallenge; // the slave proved itself in turn
    };
    const Case cases[] = {
        {"no password", "", false},
        {"proven, then silent", "s3cret", false},
        {"proven both ways, then silent", "s3cret", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartSlave(c.password);
        TPeer silent;
        ASSERT_TRUE(silent.Connect(port_));
        if (*c.password) {
            const auto req = silent.ReadLine();
            ASSERT_TRUE(req && req->rfind("PswdReq:", 0) == 0);
            silent.SendLine("Pswd:" + EncryptPassword(key, req->substr(8)));
        }
        ASSERT_EQ(silent.ReadLine(), "Ready");
        if (c.answerItsChallenge) {
            silent.SendLine("PswdReq:00000000DEADBEEF");
            ASSERT_EQ(silent.ReadLine(), "Pswd:" + SlaveAnswer(key, "00000000DEADBEEF"));
        }
        EXPECT_TRUE(silent.WaitClosed(10000)) << "a silent peer kept the slot";
        ASSERT_TRUE(HeadlessMainLoop().RunUntil([] { return !SlaveHasMaster(); }, std::chrono::seconds(60)));
        // a master that says what to do keeps it
        TPeer master = Master(c.password);
        master.SendSession("Render:job/house.cmz");
        ASSERT_TRUE(master.IdleUntil([&] { return !posted_.empty(); }));
        EXPECT_FALSE(master.WaitClosed(600));
        posted_.clear();
        StopNetwork(true);
    }
}
