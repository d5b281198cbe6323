#include "scene/AtomicFile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/TestFolder.h"

namespace cx {
namespace {

using test_support::ReadAll;

size_t FilesIn(const std::string& dir)
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
        ++n;
    return n;
}

class AtomicFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        target_ = folder_ / "model.cfg";
        WriteFileAtomic(target_, std::string_view("the previous file\r\n"));
    }
    test_support::TTestFolder folder_;
    std::string target_;
};

TEST_F(AtomicFile, ReplacesTheFileWholeWithTheUsualRights)
{
    const mode_t mask = ::umask(022);
    WriteFileAtomic(target_, std::string_view("new"));
    ::umask(mask);
    EXPECT_EQ(ReadAll(target_), "new");
    EXPECT_EQ(std::filesystem::status(target_).permissions(),
              std::filesystem::perms(0644)); // not the temporary file's private rights
    EXPECT_EQ(FilesIn(folder_.Path()), 1u);
}

// Each way a write can go wrong: the previous file stays as it was and no
// temporary file is left behind.
TEST_F(AtomicFile, AFailedWriteLeavesThePreviousFile)
{
    // an error between the pieces (an exception in the caller)
    try {
        TAtomicFileWriter file(target_);
        file.Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("half"), 4));
        throw std::runtime_error("stopped");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(ReadAll(target_), "the previous file\r\n");
    EXPECT_EQ(FilesIn(folder_.Path()), 1u);

    // the disk fills up halfway: run in a child whose file size limit is
    // small, so that the write itself fails
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        try {
            WriteFileAtomic(target_, std::string(100000, 'x'));
        } catch (const EFileWriteError& e) {
            _exit(std::string(e.what()).find(target_) != std::string::npos ? 0 : 2);
        }
        _exit(1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the failed write was not reported with the file's name";
    EXPECT_EQ(ReadAll(target_), "the previous file\r\n");
    EXPECT_EQ(FilesIn(folder_.Path()), 1u);

    // the rename fails: a folder holds the name
    const std::string folderName = folder_ / "taken";
    std::filesystem::create_directory(folderName);
    std::ofstream(folderName + "/inside") << "kept";
    EXPECT_THROW(WriteFileAtomic(folderName, std::string_view("x")), EFileWriteError);
    EXPECT_EQ(ReadAll(folderName + "/inside"), "kept");
    EXPECT_EQ(FilesIn(folder_.Path()), 2u);

    // no folder to write into
    EXPECT_THROW(WriteFileAtomic(folder_ / "missing/model.cfg", std::string_view("x")), EFileWriteError);
    EXPECT_THROW(WriteFileAtomic("", std::string_view("x")), EFileWriteError);
}

TEST_F(AtomicFile, ReadingRefusesWhatIsNoFileOrTooLarge)
{
    EXPECT_EQ(ReadWholeFileLimited(target_, 100).size(), 19u);
    EXPECT_THROW(ReadWholeFileLimited(target_, 18), std::runtime_error);
    EXPECT_THROW(ReadWholeFileLimited(folder_.Path(), 1 << 20), std::runtime_error);
    EXPECT_THROW(ReadWholeFileLimited(folder_ / "none", 1 << 20), std::runtime_error);
    // a pipe would block for ever; it is refused at once
    const std::string fifo = folder_ / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(ReadWholeFileLimited(fifo, 1 << 20), std::runtime_error);
}

} // namespace
} // namespace cx
