// The file door keeps every file a run reads, at the point of reading, and
// refuses every write over one of them, whatever name the output takes: the
// file itself, a symbolic link, a hard link, a ".." spelling, a folder link
// on the way. Only a save that says it replaces what it read (the model
// settings, the render data) replaces that kind, and nothing else.

#include "store/RunInputs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "formats/SettingsFile.h"
#include "runstate/PassControl.h"
#include "store/AtomicFile.h"
#include "store/FileOps.h"
#include "store/NoFollowFolder.h"
#include "store/Stream.h"
#include "tests/common/FileFaults.h"
#include "tests/common/TestFolder.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using test_support::ReadAll;
using test_support::WriteAll;

class RunInputs : public ::testing::Test
{
  protected:
    void SetUp() override { ForgetRunInputs(); }
    void TearDown() override { ForgetRunInputs(); }
    std::string Path(const std::string& name) const { return folder_ / name; }
    test_support::TTestFolder folder_;
};

std::span<const uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// A tiny picture, as a texture file holds one.
std::string PictureBytes()
{
    TXKTSingleImage picture(2, 2);
    const std::vector<uint8_t> png = picture.SaveToMemory("png");
    return std::string(png.begin(), png.end());
}

// Each reader of the door keeps what it read as an input of the run.
TEST_F(RunInputs, EveryReaderOfTheDoorKeepsWhatItRead)
{
    WriteAll(Path("f"), PictureBytes());
    struct TReader
    {
        const char* what;
        std::function<void(const std::string& path)> read;
    };
    TPassControl control;
    const TReader readers[] = {
        {"the file stream", [](const std::string& p) { TFileStream s(p, TFileStream::fmOpenRead); }},
        {"a whole file", [](const std::string& p) { ReadWholeFileLimited(p, 1 << 20); }},
        {"a file's start", [](const std::string& p) { ReadFileStart(p, 4); }},
        {"a plain file's descriptor",
         [](const std::string& p) {
             std::string why;
             ::close(OpenPlainFileForReading(p, why));
         }},
        {"the door's own open",
         [](const std::string& p) {
             std::string why;
             ::close(FsOpenForReading(p, why));
         }},
        {"a picture", [&](const std::string& p) { TXKTSingleImage().LoadFromFile(p, control); }},
        {"a settings file", [](const std::string& p) { ReadSettingsFile(p); }},
        {"a folder others write too",
         [this](const std::string&) {
             TNoFollowFolder shared;
             ASSERT_EQ(shared.Open(folder_.Path(), "", false), "");
             std::vector<uint8_t> bytes;
             std::string why;
             EXPECT_TRUE(shared.Read("f", 1 << 20, bytes, why)) << why;
         }},
    };
    for (const TReader& reader : readers) {
        SCOPED_TRACE(reader.what);
        ForgetRunInputs();
        {
            const TReadingAs reading("the texture");
            reader.read(Path("f"));
        }
        EXPECT_NE(OutputReplacesInput(Path("f")), "");
        EXPECT_EQ(RunInputList().size(), 1u);
        // what a save compares is no input
        ForgetRunInputs();
        {
            const TNotRunInput compared;
            reader.read(Path("f"));
        }
        EXPECT_EQ(OutputReplacesInput(Path("f")), "");
    }
}

// Every way the door writes a file refuses, naming both files, an output
// that is a file the run read, by any name, and leaves it byte for byte.
TEST_F(RunInputs, EveryWriteOfTheDoorRefusesAFileTheRunReadByAnyName)
{
    const std::string input = Path("wood.png");
    const std::string picture = PictureBytes();
    WriteAll(input, picture);
    {
        const TReadingAs reading("the texture");
        ReadWholeFileLimited(input, 1 << 20);
    }
    fs::create_symlink("wood.png", Path("link.png"));
    fs::create_hard_link(input, Path("hard.png"));
    fs::create_directories(Path("sub"));
    fs::create_directory_symlink(".", Path("here"));
    const std::string spellings[] = {"wood.png", "link.png", "hard.png", "sub/../wood.png", "here/wood.png"};

    // what each write says (empty: it wrote); one that never follows a
    // link at the name (a rename replaces the link itself, as ever) is not
    // given the link's name
    struct TWrite
    {
        const char* what;
        std::function<std::string(const std::string& out)> run;
        bool followsLinks = true;
    };
    const auto thrown = [](const std::function<void()>& write) {
        try {
            write();
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    const TWrite writes[] = {
        {"a whole file",
         [&](const std::string& out) { return thrown([&] { WriteFileAtomic(out, "new"); }); }},
        {"a set of files",
         [&](const std::string& out) {
             return thrown([&] {
                 TAtomicFileSet set({Path("other.cfg"), out});
                 set[0].Write(Bytes("other"));
                 set[1].Write(Bytes("new"));
                 set.Commit(false);
             });
         }},
        {"a picture",
         [&](const std::string& out) { return thrown([&] { TXKTSingleImage(3, 3).SaveToFile(out); }); }},
        {"a new file of its own",
         [&](const std::string& out) {
             const std::string why = FsWriteNewFile(out, "new", 3);
             return why.empty() ? why : "Cannot save: " + why;
         },
         false},
        {"a file opened to be emptied",
         [&](const std::string& out) {
             const int fd = FsCreate(out, O_WRONLY | O_TRUNC, 0666);
             if (fd < 0) return "Cannot save: " + FsReason(errno);
             ::close(fd);
             return std::string();
         }},
        {"a rename over it",
         [&](const std::string& out) {
             WriteAll(Path("staged"), "new");
             if (FsRename(Path("staged"), out)) return std::string();
             const std::string why = "Cannot save: " + FsReason(errno);
             fs::remove(Path("staged"));
             return why;
         },
         false},
        {"a folder others write too",
         [&](const std::string& out) {
             TNoFollowFolder shared;
             const fs::path p(out);
             EXPECT_EQ(shared.Open(p.parent_path().string(), "", false), "");
             return shared.Replace(p.filename().string(), std::string_view("new"));
         },
         false},
    };
    for (const TWrite& write : writes)
        for (const std::string& name : spellings) {
            if (!write.followsLinks && name == "link.png") continue;
            SCOPED_TRACE(std::string(write.what) + " to " + name);
            const std::string out = Path(name);
            const std::string message = write.run(out);
            EXPECT_NE(message.find("it is the texture \"" + input + "\" itself"), std::string::npos)
                << message;
            EXPECT_EQ(ReadAll(input), picture);
            EXPECT_EQ(ReadAll(Path("hard.png")), picture);
            EXPECT_TRUE(fs::is_symlink(Path("link.png")));
            EXPECT_EQ(test_support::StagingLeftovers(folder_.Path()), std::vector<std::string>{});
        }
    // the set left nothing of its own either
    EXPECT_FALSE(fs::exists(Path("other.cfg")));
    // any other name is written as ever
    EXPECT_EQ(thrown([&] { WriteFileAtomic(Path("out.png"), "new"); }), "");
}

// A save that replaces the file it read says which kind it replaces: it
// replaces that kind, and no other, and a file read as two kinds is
// replaced by neither save. Once replaced, the earlier file is gone from
// the run's inputs, and the new one, never read, is no input.
TEST_F(RunInputs, ASaveReplacesOnlyTheKindItSaysItReplaces)
{
    WriteAll(Path("scene.cfg"), "the settings");
    WriteAll(Path("both.cfg"), "read twice");
    {
        const TReadingAs reading("the model settings file");
        ReadSettingsFile(Path("scene.cfg"));
        ReadSettingsFile(Path("both.cfg"));
    }
    {
        const TReadingAs reading("the render data file");
        ReadWholeFileLimited(Path("both.cfg"), 100);
    }
    // outer words hold: a reader's own word does not change what the file is to the run
    {
        const TReadingAs outer("the render data file");
        const TReadingAs inner("the model settings file");
        ReadWholeFileLimited(Path("both.cfg"), 100);
    }
    const auto save = [](const std::string& path) {
        try {
            WriteFileAtomic(path, "saved");
        } catch (const EFileWriteError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    {
        const TMayReplace own("the render data file");
        EXPECT_NE(save(Path("scene.cfg")).find("it is the model settings file"), std::string::npos);
        EXPECT_NE(save(Path("both.cfg")).find("it is the model settings file"), std::string::npos);
    }
    {
        const TMayReplace own("the model settings file");
        EXPECT_NE(save(Path("both.cfg")).find("it is the render data file"), std::string::npos);
        EXPECT_EQ(save(Path("scene.cfg")), "");
    }
    EXPECT_EQ(ReadAll(Path("scene.cfg")), "saved");
    EXPECT_EQ(ReadAll(Path("both.cfg")), "read twice");
    // the settings file written is no file the run read
    EXPECT_EQ(save(Path("scene.cfg")), "");
    EXPECT_EQ(RunInputList().size(), 2u) << ::testing::PrintToString(RunInputList());
}

// A file the run reads that only a program of the host reads (the host's
// model) is kept by what it is too, and a refusal's text is the door's
// reason for its errno.
TEST_F(RunInputs, AFileReadByAnotherIsKeptAndTheRefusalIsTold)
{
    WriteAll(Path("house.skp"), "the host's model");
    NoteRunInputFile(Path("house.skp"), "the host's model file");
    NoteRunInputFile(Path("missing.skp"), "the host's model file");
    EXPECT_EQ(OutputReplacesInput(Path("house.skp")), "Cannot save \"" + Path("house.skp") +
                                                          "\": it is the host's model file \"" +
                                                          Path("house.skp") + "\" itself.");
    WriteAll(Path("staged"), "new");
    EXPECT_FALSE(FsRename(Path("staged"), Path("house.skp")));
    EXPECT_EQ(errno, EReadByRun);
    EXPECT_EQ(FsReason(errno), "it is the host's model file \"" + Path("house.skp") + "\" itself");
    EXPECT_EQ(ReadAll(Path("house.skp")), "the host's model");
    EXPECT_EQ(RunInputList().size(), 1u);
}

} // namespace
} // namespace cx
