// A master and two slaves of the program, headless, each a process of its
// own on loopback: they render the sample together, and the master's buffer
// holds its own passes and every pass the slaves sent, on every pixel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/TestFolder.h"

namespace fs = std::filesystem;
using cx::test_child::TChild;

namespace {

class RenderTogetherTest : public ::testing::Test
{
  protected:
    void SetUp() override { fs::create_directories(base_ / "share"); }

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
        const auto line = slaves.back()->ReadLine(120);
        ASSERT_TRUE(line) << "slave " << i << " did not listen";
        std::smatch m;
        ASSERT_TRUE(std::regex_match(*line, m, std::regex("listening on 127\\.0\\.0\\.1:([0-9]+)"))) << *line;
        ports.push_back(m[1]);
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
    // own, says that the slave sent nothing, and ends
    constexpr int kPasses = 8;
    TChild master(CX_PROGRAM, {"--headless", "--network", "master", "--hosts", "127.0.0.1:1", "--passes",
                               std::to_string(kPasses), "--width", "16", "--height", "12", "--threads", "2",
                               "--share", (base_ / "share").string(), "--gather", "1",
                               std::string(CX_SOURCE_DIR) + "/samples/sample.cmz"});
    ASSERT_TRUE(master.Started());
    const auto result = master.ReadLine(120);
    ASSERT_TRUE(result) << "the master printed nothing";
    EXPECT_EQ(master.Wait(120), 3) << *result;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(*result, m, std::regex("passes=([0-9]+) slave_passes=0 samples=([0-9]+) ")))
        << *result;
    EXPECT_EQ(std::stoi(m[1]), kPasses);
    EXPECT_EQ(std::stoll(m[2]), kPasses * 16 * 12);
}
