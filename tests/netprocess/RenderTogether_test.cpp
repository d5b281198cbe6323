// A master and two slaves of the program, headless, each a process of its
// own on loopback: they render the sample together, and the master's buffer
// holds its own passes and every pass the slaves sent, on every pixel.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/CNumber.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/HostilePeers.h"
#include "tests/common/TestFolder.h"

namespace fs = std::filesystem;
using cx::test_child::TChild;

namespace {

// A listening socket on 127.0.0.1 that takes connections and says nothing.
class TSilentListener
{
  public:
    TSilentListener() { fd_ = cx::test_hostile::ListenOnLoopback(port_); }
    ~TSilentListener() { ::close(fd_); }
    TSilentListener(const TSilentListener&) = delete;
    TSilentListener& operator=(const TSilentListener&) = delete;
    uint16_t Port() const { return port_; }
    int Fd() const { return fd_; }

  private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Something between a master and its slave that knows no password: on the
// first connection it passes the slave's challenge and the master's answer
// on, keeps the slave's "Ready" back and sends a job of its own instead;
// every later connection it passes on whole.
class TRelay
{
  public:
    explicit TRelay(uint16_t slavePort) : slavePort_(slavePort)
    {
        thread_ = std::thread([this] { Run(); });
    }
    ~TRelay()
    {
        stop_ = true;
        thread_.join();
    }
    uint16_t Port() const { return listener_.Port(); }
    bool Injected() const { return injected_; }

  private:
    void Run()
    {
        for (int n = 0; !stop_;) {
            pollfd p{listener_.Fd(), POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int master = ::accept4(listener_.Fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (master < 0) continue;
            const int slave = cx::test_hostile::ConnectFrom("127.0.0.1", slavePort_);
            if (slave >= 0) {
                if (n++ == 0)
                    Intercept(master, slave);
                else
                    Pipe(master, slave);
                ::close(slave);
            }
            ::close(master);
        }
    }
    static bool SendLine(int fd, const std::string& text)
    {
        const std::string line = text + "\r\n";
        return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == ssize_t(line.size());
    }
    void Intercept(int master, int slave)
    {
        using cx::test_hostile::ReadFirstLine;
        const auto challenge = ReadFirstLine(slave, 30000);
        if (!challenge || !SendLine(master, *challenge)) return;
        const auto answer = ReadFirstLine(master, 30000);
        if (!answer || !SendLine(slave, *answer)) return;
        if (ReadFirstLine(slave, 30000) != "Ready") return;
        injected_ = SendLine(slave, "Render:sample/sample.cmz");
        // until the slave has done with it
        while (!stop_ && ReadFirstLine(slave, 100)) {
        }
    }
    void Pipe(int master, int slave)
    {
        pollfd p[2] = {{master, POLLIN, 0}, {slave, POLLIN, 0}};
        char buf[4096];
        while (!stop_) {
            if (::poll(p, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0 || ::send(p[1 - i].fd, buf, size_t(n), MSG_NOSIGNAL) != n) return;
            }
        }
    }

    const uint16_t slavePort_;
    TSilentListener listener_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> injected_{false};
    std::thread thread_;
};

class RenderTogetherTest : public ::testing::Test
{
  protected:
    void SetUp() override { fs::create_directories(base_ / "share"); }

    // The port a headless slave listens on, from the line it prints once it
    // listens on `address`; "" (and a failure) when it printed no such line
    // in time.
    static std::string ListeningPort(TChild& slave, const std::string& address, double seconds)
    {
        const auto line = slave.ReadLine(seconds);
        const std::regex listening("listening on " + std::regex_replace(address, std::regex("\\."), "\\.") +
                                   ":([0-9]+)");
        std::smatch m;
        if (!line || !std::regex_match(*line, m, listening)) {
            ADD_FAILURE() << "the slave did not listen on " << address << ": " << line.value_or("(nothing)");
            return {};
        }
        return m[1];
    }

    // the children's settings store is the test's own
    cx::test_support::TTestFolder config_{"cx-together"};
    const fs::path base_{config_.Path()};
};

} // namespace

TEST_F(RenderTogetherTest, SlavesSamplesAddUpInTheMastersBuffer)
{
    const std::string share = (base_ / "share").string();
    std::vector<std::unique_ptr<TChild>> slaves;
    std::vector<std::string> ports;
    for (int i = 0; i < 2; ++i) {
        slaves.push_back(std::make_unique<TChild>(
            CX_PROGRAM, std::vector<std::string>{"--headless", "--network", "slave", "--port", "0", "--share",
                                                 share, "--threads", "1", "--once"}));
        ASSERT_TRUE(slaves.back()->Started());
        ports.push_back(ListeningPort(*slaves.back(), "127.0.0.1", 120));
        ASSERT_FALSE(ports.back().empty()) << "slave " << i;
    }
    constexpr int kWidth = 24, kHeight = 16, kPasses = 3;
    TChild master(CX_PROGRAM,
                  {"--headless", "--network", "master", "--hosts",
                   "127.0.0.1:" + ports[0] + ",127.0.0.1:" + ports[1], "--passes", std::to_string(kPasses),
                   "--width", std::to_string(kWidth), "--height", std::to_string(kHeight), "--threads", "1",
                   "--share", share, "--gather", "60", std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"});
    ASSERT_TRUE(master.Started());
    const auto result = master.ReadLine(120);
    ASSERT_TRUE(result) << "the master printed nothing";
    EXPECT_EQ(master.Wait(120), 0) << *result;

    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(*result, m,
                          std::regex("passes=([0-9]+) slave_passes=([0-9]+)\\+([0-9]+) samples=([0-9]+) "
                                     "pixel_samples=([0-9]+)\\.\\.([0-9]+) ")))
        << *result;
    const long long own = std::stoll(m[1]), first = std::stoll(m[2]), second = std::stoll(m[3]);
    EXPECT_EQ(own, kPasses);
    // both slaves sent samples, and nothing of theirs or the master's is lost
    EXPECT_GT(first, 0);
    EXPECT_GT(second, 0);
    const long long total = own + first + second;
    EXPECT_EQ(std::stoll(m[4]), total * kWidth * kHeight);
    EXPECT_EQ(std::stoll(m[5]), total);
    EXPECT_EQ(std::stoll(m[6]), total);

    // the job folder holds the model and its settings
    EXPECT_TRUE(fs::is_regular_file(base_ / "share" / "sample" / "sample.cmz"));
    EXPECT_TRUE(fs::is_regular_file(base_ / "share" / "sample" / "sample.ini"));

    // with --once each slave ends once its master has gone
    for (auto& s : slaves)
        EXPECT_EQ(s->Wait(120), 0);
}

TEST_F(RenderTogetherTest, MasterWithoutReachableSlavesRendersItsOwnPasses)
{
    // the only slave cannot be reached: the master renders every pass of its
    // own, says that the slave sent nothing, and ends without waiting out
    // its gather time for it; its rate is that of its own render
    constexpr int kPasses = 8;
    constexpr int kGather = 120;
    TChild master(CX_PROGRAM, {"--headless", "--network", "master", "--hosts", "127.0.0.1:1", "--passes",
                               std::to_string(kPasses), "--width", "16", "--height", "12", "--threads", "2",
                               "--share", (base_ / "share").string(), "--gather", std::to_string(kGather),
                               std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"});
    ASSERT_TRUE(master.Started());
    const auto result = master.ReadLine(kGather / 2);
    ASSERT_TRUE(result) << "the master waited for a slave it cannot reach";
    EXPECT_EQ(master.Wait(120), 3) << *result;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*result, m,
                                  std::regex("passes=([0-9]+) slave_passes=0 samples=([0-9]+) "
                                             "pixel_samples=[0-9.]+ seconds=([0-9.]+) ")))
        << *result;
    EXPECT_EQ(std::stoi(m[1]), kPasses);
    EXPECT_EQ(std::stoll(m[2]), kPasses * 16 * 12);
    EXPECT_LT(cx::test_support::CNumber(m[3].str()), kGather / 2) << *result;
}

TEST_F(RenderTogetherTest, MasterSaysWhyASlaveSentNothing)
{
    // The master renders its passes, ends with 3 and says why the slave sent
    // nothing: the slave's own reason when it refused the job (it said
    // nothing, and the master asked whether it reaches the shared folder),
    // how far it came within the gather time too (it was told only that the
    // password exchange did not finish).
    fs::create_directories(base_ / "elsewhere");
    struct Case
    {
        const char* what;
        const char* why;
    };
    const Case cases[] = {
        {"a slave that takes no job outside its own shared folder",
         " refused the job: the folder \\\"" /* the slave's text, escaped */},
        // (named by its host and port)
        {"something that takes the connection and says nothing", " did not say it was ready in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<TChild> slave;
        std::unique_ptr<TSilentListener> silent;
        std::string port;
        const bool refuses = std::string(c.why).find("refused") != std::string::npos;
        if (refuses) {
            slave = std::make_unique<TChild>(
                CX_PROGRAM,
                std::vector<std::string>{"--headless", "--network", "slave", "--port", "0", "--share",
                                         (base_ / "elsewhere").string(), "--threads", "1", "--once"});
            ASSERT_TRUE(slave->Started());
            port = ListeningPort(*slave, "127.0.0.1", 30);
        } else {
            silent = std::make_unique<TSilentListener>();
            port = std::to_string(silent->Port());
        }
        ASSERT_FALSE(port.empty());
        const std::string host = "127.0.0.1:" + port;
        constexpr int kPasses = 2;
        TChild master(CX_PROGRAM,
                      {"--headless", "--network", "master", "--hosts", host, "--passes",
                       std::to_string(kPasses), "--width", "16", "--height", "12", "--threads", "1",
                       "--share", (base_ / "share").string(), "--gather", "2",
                       std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"},
                      true);
        ASSERT_TRUE(master.Started());
        const std::string output = master.ReadAll(120);
        EXPECT_EQ(master.Wait(30), 3) << output;
        EXPECT_TRUE(
            std::regex_search(output, std::regex("passes=" + std::to_string(kPasses) + " slave_passes=0 ")))
            << output;
        const std::regex said("candelorix: " + std::regex_replace(host, std::regex("\\."), "\\.") +
                              " sent nothing \\((.*)\\)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(output, m, said)) << output;
        EXPECT_EQ(m[1].str().rfind(host + c.why, 0), 0u) << output;
        EXPECT_EQ(output.find("Disconnected"), std::string::npos) << output;
        // when it shuts down the master says that it closed the connection
        // (one that refused the job was given up before)
        if (!refuses) {
            EXPECT_NE(output.find("network: This master closed its connection to " + host +
                                  " (its network stopped)"),
                      std::string::npos)
                << output;
        }
        // it took no job: it goes on listening
        if (slave) {
            EXPECT_EQ(slave->Wait(1), -1) << "a one-job slave ended without a job";
        }
    }
}

TEST_F(RenderTogetherTest, MastersRenderWithTheirSlaveThroughAFloodOfSilentPeers)
{
    using namespace cx::test_hostile;
    // the shared password's key, as "Network Settings..." stores it
    std::ofstream(base_ / "Candelorix4.reg")
        << "Candelorix registry 1\n\n[\\Software\\Tarnwell Labs\\Candelorix4\\Network]\n"
           "\"PasswordKey\"=\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"\n";
    const std::string share = (base_ / "share").string();
    TChild slave(CX_PROGRAM,
                 {"--headless", "--network", "slave", "--port", "0", "--share", share, "--threads", "1"});
    ASSERT_TRUE(slave.Started());
    const std::string listening = ListeningPort(slave, "0.0.0.0", 30);
    ASSERT_FALSE(listening.empty());
    const uint16_t port = uint16_t(std::stoi(listening));
    // four silent peers from each of 16 addresses, back whenever dropped
    std::atomic<int> challenged{0};
    TAttackers flood;
    StartSilentFlood(flood, port, 16, challenged);
    for (int i = 0; i < 2000 && challenged.load() < 64; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(challenged.load(), 64) << "the flood did not fill the slave's table";
    // two masters, one after the other, each renders with the slave
    for (int n = 1; n <= 2; ++n) {
        TChild master(CX_PROGRAM,
                      {"--headless", "--network", "master", "--hosts", "127.0.0.1:" + listening, "--passes",
                       "2", "--width", "16", "--height", "12", "--threads", "1", "--share", share, "--gather",
                       "60", std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"},
                      true);
        ASSERT_TRUE(master.Started());
        const std::string output = master.ReadAll(120);
        EXPECT_EQ(master.Wait(30), 0) << "master " << n << ":\n" << output;
        std::smatch r;
        ASSERT_TRUE(std::regex_search(output, r, std::regex("slave_passes=([0-9]+) "))) << output;
        EXPECT_GT(std::stoll(r[1]), 0) << "master " << n << ":\n" << output;
    }
    flood.Stop();
}

TEST_F(RenderTogetherTest, AMasterToldBusyTriesAgainWithinItsGatherTime)
{
    using namespace cx::test_hostile;
    // another master holds the slave (no password, this machine only) until
    // the master was told "Busy": it tries again and renders with the slave
    const std::string share = (base_ / "share").string();
    TChild slave(CX_PROGRAM,
                 {"--headless", "--network", "slave", "--port", "0", "--share", share, "--threads", "1"});
    ASSERT_TRUE(slave.Started());
    const std::string port = ListeningPort(slave, "127.0.0.1", 30);
    ASSERT_FALSE(port.empty());
    const int other = ConnectFrom("127.0.0.1", uint16_t(std::stoi(port)));
    ASSERT_GE(other, 0);
    ASSERT_EQ(ReadFirstLine(other, 30000), "Ready");
    const std::string request = "RequestUpdate\r\n";
    ASSERT_EQ(::send(other, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    TChild master(CX_PROGRAM,
                  {"--headless", "--network", "master", "--hosts", "127.0.0.1:" + port, "--passes", "2",
                   "--width", "16", "--height", "12", "--threads", "1", "--share", share, "--gather", "60",
                   std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"},
                  true);
    ASSERT_TRUE(master.Started());
    // (a fixed hold lost the race to a master slow to start on a busy machine)
    std::string output;
    while (output.find("serves another master") == std::string::npos) {
        const auto line = master.ReadLine(120);
        if (!line) break;
        output += *line + "\n";
    }
    ::close(other);
    EXPECT_NE(output.find("serves another master"), std::string::npos) << output;
    output += master.ReadAll(120);
    EXPECT_EQ(master.Wait(30), 0) << output;
    std::smatch r;
    ASSERT_TRUE(std::regex_search(output, r, std::regex("slave_passes=([0-9]+) "))) << output;
    EXPECT_GT(std::stoll(r[1]), 0) << output;
}

// A relay without the password passed the proof on and then sent a job of
// its own: a one-job slave refused it, yet counted a master served and
// ended, and later masters found nothing listening. It ends only after a
// job it took.
TEST_F(RenderTogetherTest, ARelayWithoutThePasswordEndsNoOneJobSlave)
{
    std::ofstream(base_ / "Candelorix4.reg")
        << "Candelorix registry 1\n\n[\\Software\\Tarnwell Labs\\Candelorix4\\Network]\n"
           "\"PasswordKey\"=\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"\n";
    const std::string share = (base_ / "share").string();
    TChild slave(CX_PROGRAM, {"--headless", "--network", "slave", "--port", "0", "--share", share,
                              "--threads", "1", "--once"});
    ASSERT_TRUE(slave.Started());
    const std::string port = ListeningPort(slave, "0.0.0.0", 30);
    ASSERT_FALSE(port.empty());
    // the master reaches the slave through the relay only
    TRelay relay(uint16_t(std::stoi(port)));
    TChild master(CX_PROGRAM,
                  {"--headless", "--network", "master", "--hosts",
                   "127.0.0.1:" + std::to_string(relay.Port()), "--passes", "2", "--width", "16", "--height",
                   "12", "--threads", "1", "--share", share, "--gather", "60",
                   std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"},
                  true);
    ASSERT_TRUE(master.Started());
    const std::string output = master.ReadAll(120);
    EXPECT_EQ(master.Wait(30), 0) << output;
    EXPECT_TRUE(relay.Injected()) << output;
    std::smatch r;
    ASSERT_TRUE(std::regex_search(output, r, std::regex("slave_passes=([0-9]+) "))) << output;
    EXPECT_GT(std::stoll(r[1]), 0) << output;
    // and once that master has gone, the slave ends
    EXPECT_EQ(slave.Wait(60), 0);
}

// What the user stored stays as the user wrote it: a slave and a master
// without a display each tell, on standard error, every stored value they
// cannot take (a value out of its range, text that is no number, the
// first of a name given twice that is no number) with why, take the first
// value of a name they can, and write nothing to the store. Once both
// started from the start values without a word and wrote them over the
// user's lines.
TEST_F(RenderTogetherTest, PeersTellWhatTheStoreHoldsThatTheyCannotTakeAndKeepIt)
{
    const std::string store =
        "Candelorix registry 1\n\n[Software\\Tarnwell Labs\\Candelorix4]\n"
        "\"MaxPathDepth\"=dword:00000063\n\"AVI_FPS\"=\"abc\"\n\"MinSamples\"=\"0x10\"\n"
        "\"AVIQuality\"=\"ab\"\n\"AVIQuality\"=\"9\"\n";
    cx::test_support::WriteAll(base_ / "Candelorix4.reg", store);
    const std::vector<std::string> told = {
        "\"MaxPathDepth\"=dword:00000063 (outside 0 to 12)", "\"AVI_FPS\"=\"abc\" (not a whole number)",
        "\"MinSamples\"=\"0x10\" (not a whole number)", "\"AVIQuality\"=\"ab\" (not a whole number)"};
    const std::string share = (base_ / "share").string();
    TChild slave(
        CX_PROGRAM,
        {"--headless", "--network", "slave", "--port", "0", "--share", share, "--threads", "1", "--once"},
        true);
    ASSERT_TRUE(slave.Started());
    // what it says before it listens
    std::string slaveSaid, port;
    const std::regex listening("listening on [0-9.]+:([0-9]+)");
    while (const auto line = slave.ReadLine(120)) {
        std::smatch m;
        if (std::regex_search(*line, m, listening)) {
            port = m[1];
            break;
        }
        slaveSaid += *line + "\n";
    }
    ASSERT_FALSE(port.empty()) << slaveSaid;
    TChild master(CX_PROGRAM,
                  {"--headless", "--network", "master", "--hosts", "127.0.0.1:" + port, "--passes", "1",
                   "--width", "8", "--height", "6", "--threads", "1", "--share", share, "--gather", "60",
                   std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"},
                  true);
    ASSERT_TRUE(master.Started());
    const std::string masterSaid = master.ReadAll(120);
    EXPECT_EQ(master.Wait(30), 0) << masterSaid;
    EXPECT_EQ(slave.Wait(60), 0);
    for (const std::string& line : told) {
        EXPECT_NE(slaveSaid.find(line), std::string::npos) << line << " in " << slaveSaid;
        EXPECT_NE(masterSaid.find(line), std::string::npos) << line << " in " << masterSaid;
    }
    EXPECT_EQ(masterSaid.find("given already"), std::string::npos) << masterSaid;
    EXPECT_EQ(cx::test_support::ReadAll(base_ / "Candelorix4.reg"), store);
}

// Wrong answerers at the slave's own address (127.0.0.1, where a master on
// the same machine reached it from as well) held every place of that
// address and came back at once after each verdict: a master there was told
// there was no place for it, again and again. It comes from an address of
// its own and renders with the slave (bench/network_bench --guessers-only
// times it against 320).
TEST_F(RenderTogetherTest, AMasterGetsThroughWrongAnswerersAtTheSlavesOwnAddress)
{
    using namespace cx::test_hostile;
    std::ofstream(base_ / "Candelorix4.reg")
        << "Candelorix registry 1\n\n[\\Software\\Tarnwell Labs\\Candelorix4\\Network]\n"
           "\"PasswordKey\"=\"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\"\n";
    const std::string share = (base_ / "share").string();
    TChild slave(CX_PROGRAM,
                 {"--headless", "--network", "slave", "--port", "0", "--share", share, "--threads", "1"});
    ASSERT_TRUE(slave.Started());
    const std::string listening = ListeningPort(slave, "0.0.0.0", 30);
    ASSERT_FALSE(listening.empty());
    const uint16_t port = uint16_t(std::stoi(listening));
    // more than the places of one address, each back at once after its verdict
    std::atomic<int> judged{0};
    TAttackers flood;
    StartWrongAnswers(
        flood, port, 32, [](int, uint32_t) { return std::string("127.0.0.1"); },
        [](const std::string&) { return std::string(64, '0'); }, judged);
    // (a few verdicts in, the address's wait is long and its places held)
    for (int i = 0; i < 6000 && judged.load() < 4; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(judged.load(), 4) << "the answerers were not judged";
    TChild master(CX_PROGRAM,
                  {"--headless", "--network", "master", "--hosts", "127.0.0.1:" + listening, "--passes", "1",
                   "--width", "16", "--height", "12", "--threads", "1", "--share", share, "--gather", "60",
                   std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"},
                  true);
    ASSERT_TRUE(master.Started());
    const std::string output = master.ReadAll(120);
    flood.Stop();
    EXPECT_EQ(master.Wait(30), 0) << output;
    std::smatch r;
    ASSERT_TRUE(std::regex_search(output, r, std::regex("slave_passes=([0-9]+) "))) << output;
    EXPECT_GT(std::stoll(r[1]), 0) << output;
    EXPECT_EQ(output.find("had no place for this master"), std::string::npos) << output;
}
