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
#include "runstate/Memory.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Helpers.h"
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
        std::ofstream(base_ / "share" / "job" / "house.ini") << "ViewWidth = 4\r\nViewHeight = 3\r\n";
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
            return std::optional<TFileSeal>(SealOfBytes("samples"));
        };
        // the worker is the test's: a job whose tasks were posted renders
        NetworkPorts().JobRenders = [](TDocument&) { return true; };
    }
    // The lines of a job of the shared folder, as a master sends them.
    std::vector<std::string> Job(const std::string& command = "Render:",
                                 const std::string& model = "job/house.cmz",
                                 const std::vector<std::string>& files = {})
    {
        return JobLines(base_ / "share", command, model, files);
    }
    // Whether the job taken last is the model `name`, read from the slave's
    // own copy (never from the shared folder).
    bool TookModel(const std::string& name) const
    {
        const fs::path loaded = MainState.LoadedModelPath;
        return loaded.filename() == name && loaded.string().rfind((base_ / "share").string(), 0) != 0 &&
               test_support::ReadAll(loaded) == test_support::ReadAll(base_ / "share" / "job" / name);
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
    p.SendSession(Job());
    ASSERT_TRUE(p.IdleUntil([&] { return !posted_.empty(); }));
    ASSERT_EQ(posted_.size(), 1u);
    EXPECT_EQ(posted_[0], kNewJob);
    EXPECT_TRUE(TookModel("house.cmz")) << MainState.LoadedModelPath;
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
    p.SendSession(Job());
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
    std::string sealed = NetLine("PswdReq:" + own);
    uint64_t number = 0;
    for (const std::string& line : Job())
        sealed += NetLine(SealLine(session, TSealSide::Master, number++, line));
    p.Send(sealed);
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
    ok.SendSession(Job());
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
            master.SendSession(Job());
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
    first.SendSession(Job());
    EXPECT_TRUE(first.IdleUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(posted_.size(), 1u);
    // once the first has gone, another master is served
    first.Close();
    second.Idle(150);
    TPeer third = Master();
    EXPECT_FALSE(third.Closed());
}

// Every job the slave will not render is refused, told here and to its
// master ("JobRefused:" and why), whatever the reason: a path out of the
// shared folder or no model's, a link at the model, a size it cannot hold
// or none, files it does not name or names out of its folder.
TEST_F(SlaveTest, EveryRefusedJobIsToldToItsMaster)
{
    StartSlave();
    TPeer p = Master();
    const std::string outside = (base_ / "outside" / "other.cmz").string();
    const std::string aSeal = " 5 " + std::string(64, 'a');
    struct Case
    {
        std::string what;
        std::vector<std::string> lines;
        const char* told;
    };
    std::vector<Case> cases;
    for (const std::string& path :
         {std::string("../outside/other.cmz"), outside, std::string("job/../job/house.cmz"),
          std::string("job/notes.txt"), std::string("job"), std::string("")})
        cases.push_back({"Render:" + path, {"Render:" + path}, "is no model in the shared folder"});
    cases.push_back({"a link at the model", Job("Render:", "job/link.cmz"), "is a symbolic link"});
    cases.push_back(
        {"a missing model", Job("RestartRender:", "job/missing.cmz"), "is not in the shared folder"});
    cases.push_back({"no lines before the command", {"Render:job/house.cmz"}, "names no render size"});
    auto sized = [&](const std::string& size) {
        std::vector<std::string> lines = Job();
        lines[0] = "JobSize:" + size;
        return lines;
    };
    for (const char* size : {"0x3", "4x0", "65536x2", "70000x70000", "-4x3"})
        cases.push_back({std::string("JobSize:") + size, sized(size), "is no size the render buffers hold"});
    for (const char* size : {"4", "4x", "x3", "04x3", "4 x 3", "4x3x2"})
        cases.push_back({std::string("JobSize:") + size, sized(size), "is no size"});
    auto with = [&](std::vector<std::string> extra, bool dropModel = false, bool dropSettings = false) {
        std::vector<std::string> lines = Job();
        if (dropModel) lines.erase(lines.begin() + 1);
        if (dropSettings) lines.erase(lines.begin() + (dropModel ? 1 : 2));
        lines.insert(lines.end() - 1, extra.begin(), extra.end());
        return lines;
    };
    cases.push_back({"a file out of the job folder", with({"JobFile:other/x.png" + aSeal}),
                     "is no file of its job folder"});
    cases.push_back({"a file above the shared folder", with({"JobFile:../x.png" + aSeal}),
                     "is no file of its job folder"});
    cases.push_back({"a file named twice", with({"JobFile:job/house.cmz" + aSeal}), "twice"});
    cases.push_back({"no model among the files", with({}, true), "do not name its model"});
    cases.push_back({"no settings among the files", with({}, false, true), "do not name its settings"});
    cases.push_back(
        {"a file without its seal", with({"JobFile:job/wood.png"}), "names no file with its length"});
    cases.push_back(
        {"a seal of other bytes", with({"JobFile:job/notes.txt" + aSeal}), "changed after it was sealed"});
    std::vector<std::string> tooMany = Job();
    for (size_t i = 0; i <= MaxJobFiles; ++i)
        tooMany.insert(tooMany.end() - 1, "JobFile:job/t" + std::to_string(i) + aSeal);
    cases.push_back({"too many files", tooMany, "more than 4096 files"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        p.SendSession(c.lines);
        const auto told = p.ReadSession(10000);
        ASSERT_TRUE(told);
        EXPECT_EQ(told->rfind("JobRefused:", 0), 0u) << *told;
        EXPECT_NE(told->find(c.told), std::string::npos) << *told;
    }
    // told here too: the first at once, the rest counted with their kinds
    EXPECT_TRUE(p.IdleUntil([&] { return reports_.Count("refusals in the last second:") >= 1; }));
    EXPECT_TRUE(posted_.empty());
    EXPECT_TRUE(MainState.LoadedModelPath.empty());
    // a peer whose jobs were all refused was served nothing (a one-job
    // slave goes on)
    EXPECT_EQ(SlaveMastersServed(), 0);
    // the connection stays usable: an absolute path inside the share, any
    // letter case of the command
    p.SendSession(Job("render:", model_));
    EXPECT_TRUE(p.IdleUntil([&] { return !posted_.empty(); }));
    EXPECT_EQ(posted_.size(), 1u);
    EXPECT_EQ(SlaveMastersServed(), 1);
}

// Jobs of 65535 x 48 and 65535 x 1024 pixels were taken by a slave that
// then held 191 MB and 1.61 GB for a master whose job was 64 x 48 (anyone
// who writes the shared folder could give that size). A slave renders the
// size the job's sealed line names, and none beyond what it can still take:
// such a job is refused and told. The buffers of the size it took last go
// with the next job, so a job as large again is taken.
TEST_F(SlaveTest, AJobBeyondWhatTheSlaveCanTakeIsRefused)
{
    struct TMemory
    {
        ~TMemory() { SetAvailableMemoryProvider(nullptr); }
    } restore;
    SetAvailableMemoryProvider([] { return int64_t(100) << 20; });
    StartSlave();
    TPeer p = Master();
    const fs::path share = base_ / "share";
    p.SendSession(JobLines(share, "Render:", "job/house.cmz", {}, 65535, 1024));
    auto told = p.ReadSession();
    ASSERT_TRUE(told);
    EXPECT_EQ(
        *told,
        "JobRefused:its render size 65535 x 1024 needs 4,095 MB, more than this slave can take (100 MB)");
    EXPECT_TRUE(posted_.empty());
    p.SendSession(JobLines(share, "Render:", "job/house.cmz", {}, 1024, 1024));
    ASSERT_TRUE(p.IdleUntil([&] { return posted_.size() == 1; }));
    SetAvailableMemoryProvider([] { return int64_t(10) << 20; });
    p.SendSession(JobLines(share, "RestartRender:", "job/house.cmz", {}, 1024, 1024));
    ASSERT_TRUE(p.IdleUntil([&] { return posted_.size() == 2; }));
    p.SendSession(JobLines(share, "RestartRender:", "job/house.cmz", {}, 1024, 2048));
    told = p.ReadSession();
    ASSERT_TRUE(told);
    EXPECT_EQ(*told,
              "JobRefused:its render size 1024 x 2048 needs 128 MB, more than this slave can take (74 MB)");
    EXPECT_EQ(posted_.size(), 2u);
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
    p.SendSession(Job());
    // its files copied, it goes to the main thread to be taken; a job
    // refused at once by the slave follows it
    ASSERT_TRUE(p.IdleUntil([] { return fs::exists(GetTempDir() + "jobs/objects"); }));
    p.Idle(100);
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

// The same model, byte for byte as its files are sealed (its path in any
// letter case), is resumed or restarted as the master says; anything else
// is a job of its own. A job that comes while a task runs waits for it.
TEST_F(SlaveTest, SameModelOnlyRestartsOrResumes)
{
    StartSlave();
    TPeer p = Master();
    const fs::path job = base_ / "share" / "job";
    auto taken = [&](size_t n) { return p.IdleUntil([&] { return posted_.size() >= n; }); };
    p.SendSession(Job());
    ASSERT_TRUE(taken(1));
    EXPECT_EQ(posted_[0], kNewJob);
    // the loaded path in other letters
    fs::copy_file(job / "house.cmz", job / "HOUSE.CMZ");
    fs::copy_file(job / "house.ini", job / "HOUSE.ini");
    p.SendSession(Job("ResumeRender:", "job/HOUSE.CMZ"));
    ASSERT_TRUE(taken(2));
    EXPECT_EQ(posted_[1], std::vector<TWorker>{wkRender});
    EXPECT_TRUE(doc.State.KeepRenderBuffer.load());
    p.SendSession(Job("RestartRender:"));
    ASSERT_TRUE(taken(3));
    EXPECT_EQ(posted_[2], (std::vector<TWorker>{wkLoadNetSettings, wkSetupScene, wkRender}));
    EXPECT_FALSE(doc.State.KeepRenderBuffer.load());
    p.SendSession(Job("RestartRenderRegenGrass:"));
    ASSERT_TRUE(taken(4));
    EXPECT_EQ(posted_[3],
              (std::vector<TWorker>{wkLoadNetSettings, wkBuildGrass, wkBuildKDTree, wkSetupScene, wkRender}));
    // resumed with other settings: they are read again, the render begins afresh
    std::ofstream(job / "house.ini") << "ViewWidth = 4\r\nViewHeight = 3\r\nFOV = 40\r\n";
    p.SendSession(Job("ResumeRender:"));
    ASSERT_TRUE(taken(5));
    EXPECT_EQ(posted_[4], (std::vector<TWorker>{wkLoadNetSettings, wkSetupScene, wkRender}));
    EXPECT_FALSE(doc.State.KeepRenderBuffer.load());
    // the same path with another model, or a picture more: the whole job
    std::ofstream(job / "house.cmz") << "another model";
    p.SendSession(Job("ResumeRender:"));
    ASSERT_TRUE(taken(6));
    EXPECT_EQ(posted_[5], kNewJob);
    std::ofstream(job / "wood.png") << "wood";
    p.SendSession(Job("RestartRender:", "job/house.cmz", {"job/wood.png"}));
    ASSERT_TRUE(taken(7));
    EXPECT_EQ(posted_[6], kNewJob);
    // another model: the whole job, read from the slave's own copies
    std::ofstream(job / "shed.cmz") << "shed";
    std::ofstream(job / "shed.ini") << "ViewWidth = 4\r\nViewHeight = 3\r\n";
    p.SendSession(Job("ResumeRender:", "job/shed.cmz"));
    ASSERT_TRUE(taken(8));
    EXPECT_EQ(posted_[7], kNewJob);
    EXPECT_TRUE(TookModel("shed.cmz")) << MainState.LoadedModelPath;
    EXPECT_EQ(test_support::ReadAll(ChangeFileExt(MainState.LoadedModelPath, ".ini")),
              test_support::ReadAll(job / "shed.ini"));
    // only the files the job names are there to read
    EXPECT_FALSE(fs::exists(fs::path(MainState.LoadedModelPath).parent_path() / "wood.png"));
    // a task running: the job waits for it, and is taken once it is over
    CurrentTask = wkLoadNetObj;
    p.SendSession(Job());
    EXPECT_TRUE(p.IdleUntil([&] { return doc.Session().Control.StopRequested.load(); }));
    EXPECT_EQ(posted_.size(), 8u);
    CurrentTask = wkNone;
    ASSERT_TRUE(taken(9));
    EXPECT_EQ(posted_[8], kNewJob);
}

TEST_F(SlaveTest, RenderingSlaveAnswersUpdateRequests)
{
    StartSlave();
    TPeer p = Master();
    p.SendSession(Job());
    ASSERT_TRUE(p.IdleUntil([&] { return TookModel("house.cmz"); }));
    // rendering (no task), nothing new yet: no answer
    doc.State.PassCount = 0;
    p.SendLine("RequestUpdate");
    EXPECT_FALSE(p.ReadLine(300));
    EXPECT_EQ(serialised_, 0);
    // passes done: the samples go to a new file of the job folder, named
    // with the seal of what was written
    doc.State.PassCount = 3;
    p.SendLine("requestupdate");
    auto line = p.ReadLine();
    ASSERT_TRUE(line);
    ASSERT_EQ(line->rfind("Update:job/$", 0), 0u) << *line;
    std::string named;
    TFileSeal seal;
    ASSERT_TRUE(ParseSealedFile(line->substr(7), named, seal)) << *line;
    EXPECT_EQ(seal, SealOfBytes("samples"));
    const fs::path file = base_ / "share" / named;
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

// After a job it refused (a link at the model) a slave sent its master an
// update of the render before it, and for a fresh job one in the folder of
// the job before. It sends samples of the job it renders now, or none.
TEST_F(SlaveTest, NoSamplesOfARefusedJobOrOfTheJobBefore)
{
    StartSlave();
    TPeer p = Master();
    // asked as a master asks, until the job renders; the update taken
    auto update = [&] {
        for (int i = 0; i < 600; ++i) {
            p.SendSession("RequestUpdate");
            if (auto line = p.ReadSession(100)) {
                std::string named;
                TFileSeal seal;
                if (ParseSealedFile(line->substr(7), named, seal)) fs::remove(base_ / "share" / named);
                return *line;
            }
        }
        return std::string("(none)");
    };
    p.SendSession(Job());
    doc.State.PassCount = 3;
    EXPECT_EQ(update().rfind("Update:job/$", 0), 0u);
    p.SendSession(Job("Render:", "job/link.cmz"));
    auto told = p.ReadSession();
    ASSERT_TRUE(told);
    EXPECT_EQ(told->rfind("JobRefused:", 0), 0u) << *told;
    EXPECT_NE(told->find("is a symbolic link"), std::string::npos) << *told;
    // the render before it has passes: none of them is sent
    p.SendSession("RequestUpdate");
    EXPECT_FALSE(p.ReadSession(300));
    EXPECT_EQ(serialised_, 1);
    // a fresh job of another folder: its update is made in its own
    fs::create_directories(base_ / "share" / "next");
    std::ofstream(base_ / "share" / "next" / "yard.cmz") << "another model";
    std::ofstream(base_ / "share" / "next" / "yard.ini") << "ViewWidth = 4\r\nViewHeight = 3\r\n";
    p.SendSession(Job("Render:", "next/yard.cmz"));
    ASSERT_TRUE(p.IdleUntil([&] { return posted_.size() == 2; }));
    EXPECT_EQ(fs::path(MainState.LoadedModelPath).filename(), "yard.cmz");
    EXPECT_EQ(update().rfind("Update:next/$", 0), 0u);
    EXPECT_EQ(serialised_, 2);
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
    master.SendSession(Job());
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
         [&](TPeer& relay, const std::string&) {
             relay.SendSession(Job());
             relay.SendLine("RequestUpdate");
         }},
        {"its own job once the master's challenge was answered",
         [&](TPeer& relay, const std::string&) {
             passTheChallengeOn(relay);
             relay.SendSession(Job());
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
    master.SendSession(Job());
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
    p.SendSession(Job());
    ASSERT_TRUE(p.IdleUntil([&] { return TookModel("house.cmz"); }));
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
    std::string named;
    TFileSeal seal;
    ASSERT_TRUE(ParseSealedFile(lines[0].substr(7), named, seal));
    fs::remove(base_ / "share" / named);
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
    master.SendSession(Job());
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
        master.SendSession(Job());
        ASSERT_TRUE(master.IdleUntil([&] { return !posted_.empty(); }));
        EXPECT_FALSE(master.WaitClosed(600));
        posted_.clear();
        StopNetwork(true);
    }
}
