#include "store/AtomicFile.h"

#include "codecs/VecImage.h"
#include "formats/MaterialWriter.h"
#include "store/Registry.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <span>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/common/ChildProcess.h"
#include "tests/common/FileFaults.h"
#include "tests/common/ScopedEnvironment.h"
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

// A save of one file and a save of a pair, failed at each of their file
// operations in turn (and with the disk filling up at each write): a failed
// save throws with the file, the reason and that the earlier files were
// kept, and leaves them byte for byte, with nothing staged beside them.
TEST_F(AtomicFile, EveryStepOfASaveFailsWithTheEarlierFilesKept)
{
    const std::string folder = folder_ / "work";
    const std::string a = folder + "/render.cdz", b = folder + "/render.cdz.cfg";
    struct Case
    {
        const char* what;
        std::function<void()> save;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"one file", [&] { WriteFileAtomic(a, std::string_view("new data")); }, {a}},
        {"a pair",
         [&] {
             TAtomicFileSet set({a, b});
             set[0].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("new data"), 8));
             set[1].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("new cfg"), 7));
             set.Commit(false);
         },
         {a, b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reset = [&] {
            std::filesystem::remove_all(folder);
            test_support::WriteAll(a, "earlier data");
            test_support::WriteAll(b, "earlier cfg");
        };
        reset();
        const auto before = test_support::FolderSnapshot(folder);
        std::string message;
        const auto save = [&] {
            message.clear();
            try {
                c.save();
            } catch (const EFileWriteError& e) {
                message = e.what();
            }
        };
        test_support::ForEachFailingStep(folder, reset, save, [&](const test_support::TFailedStep& step) {
            if (!message.empty()) {
                EXPECT_EQ(test_support::FolderSnapshot(folder), before);
                EXPECT_NE(message.find(a), std::string::npos) << message;
                EXPECT_NE(message.find(c.files.size() == 1 ? "The earlier file was kept as it was."
                                                           : "The earlier \"" + a + "\" and \"" + b +
                                                                 "\" were kept as they were."),
                          std::string::npos)
                    << message;
                EXPECT_TRUE(test_support::StagingLeftovers(folder).empty());
                return;
            }
            // only the clean-up after the files were in place failed
            EXPECT_TRUE(step.FailedCleanUp());
            EXPECT_EQ(ReadAll(a), "new data");
            if (c.files.size() == 2) {
                EXPECT_EQ(ReadAll(b), "new cfg");
            }
            c.save(); // the next save clears what the failed clean-up left
            EXPECT_TRUE(test_support::StagingLeftovers(folder).empty());
        });
        // and without a failure the new files are in place
        save();
        EXPECT_EQ(message, "");
        EXPECT_EQ(ReadAll(a), "new data");
    }
}

// The user's file stays as the user made it: a link stays a link and its
// target gets the bytes, the mode is kept, a read-only file is refused (and
// so is a folder or a device), and what a killed writer left is cleared.
TEST_F(AtomicFile, SavesKeepLinksModesAndReadOnlyFiles)
{
    namespace fs = std::filesystem;
    const std::string real = folder_ / "real/model.cfg";
    test_support::WriteAll(real, "earlier");
    const std::string link = folder_ / "model.cfg";
    fs::remove(link);
    fs::create_symlink("real/model.cfg", link);
    WriteFileAtomic(link, std::string_view("through the link"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadAll(real), "through the link");

    ::chmod(real.c_str(), 0640);
    WriteFileAtomic(real, std::string_view("mode kept"));
    EXPECT_EQ(fs::status(real).permissions(), fs::perms(0640));

    for (const mode_t readOnly : {mode_t(0444), mode_t(0400)}) {
        ::chmod(real.c_str(), readOnly);
        try {
            WriteFileAtomic(link, std::string_view("refused"));
            ADD_FAILURE() << "a read-only file was replaced";
        } catch (const EFileWriteError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Cannot save \"" + link + "\": it is read-only. The earlier file was kept as it was.");
        }
        EXPECT_EQ(ReadAll(real), "mode kept");
        EXPECT_EQ(fs::status(real).permissions(), fs::perms(readOnly));
    }
    EXPECT_THROW(WriteFileAtomic("/dev/null", std::string_view("x")), EFileWriteError);

    // A killed writer's temporary file (of a process that is gone) and one
    // of this process that no save uses any more are cleared; one of a
    // running process is left alone.
    ::chmod(real.c_str(), 0644);
    const test_support::TSaveLeftover dead(real, std::string(1000, 'x'));
    const std::string ours = test_support::OwnStaleStaging(real, std::string(1000, 'x'));
    const test_support::TSaveLeftover running(real, std::string(1000, 'x'), false,
                                              test_support::TLeftoverSave::Running);
    for (const std::string& f : {dead.Path(), ours, running.Path()})
        ASSERT_TRUE(fs::exists(f)) << f;
    WriteFileAtomic(real, std::string_view("swept"));
    EXPECT_FALSE(fs::exists(dead.Path()));
    EXPECT_FALSE(fs::exists(ours));
    EXPECT_TRUE(fs::exists(running.Path()));
}

std::vector<std::string> SaveNotes;

// A save gives the saved name a new file: other names of the earlier file
// (hard links) keep its content, and the user is told, once per save, by
// every kind of save; a file without other names is saved without a word.
// Once the link broke silently.
TEST_F(AtomicFile, ASaveTellsWhenTheFileHadOtherNames)
{
    namespace fs = std::filesystem;
    SaveNoteSink().store([](const std::string& text) { SaveNotes.push_back(text); });
    struct TRestore
    {
        ~TRestore() { SaveNoteSink().store(nullptr); }
    } restore;
    struct Saver
    {
        const char* what;
        std::function<void(const std::string&)> save;
    };
    const Saver savers[] = {
        {"a file", [](const std::string& t) { WriteFileAtomic(t, std::string_view("saved")); }},
        {"a set of files",
         [](const std::string& t) {
             TAtomicFileSet set({t + ".cfg", t});
             set[0].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("a"), 1));
             set[1].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("b"), 1));
             set.Commit(false);
         }},
        {"a picture", [](const std::string& t) { TXKTSingleImage(2, 2).SaveToFile(t); }},
    };
    for (const Saver& saver : savers) {
        SCOPED_TRACE(saver.what);
        const std::string target = folder_ / (std::string("h") + std::to_string(&saver - savers) + ".png");
        test_support::WriteAll(target, "earlier");
        fs::create_hard_link(target, target + ".second");
        fs::create_hard_link(target, target + ".third");
        SaveNotes.clear();
        saver.save(target);
        EXPECT_EQ(SaveNotes, std::vector<std::string>{"\"" + target +
                                                      "\" was saved as a new file: the 2 other names (hard "
                                                      "links) it had keep the earlier content."});
        EXPECT_EQ(ReadAll(target + ".second"), "earlier");
        SaveNotes.clear();
        saver.save(target); // its own file now
        EXPECT_TRUE(SaveNotes.empty());
    }
}

// The clean-up beside a save removes only what a save of the program left
// (its mark is made of the folder it lies in, and its lock is free): a
// user's file or folder of a like name, a leftover copied into another
// folder (with the folder it lay in), a link named as a leftover, are kept,
// whatever saves there. Once any "<name>.tmp<digits>-<digits>" of a process
// that was not running went, a user's folder with all it held.
TEST_F(AtomicFile, CleanUpRemovesOnlyWhatASaveLeft)
{
    namespace fs = std::filesystem;
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    waitpid(gone, nullptr, 0);
    const std::string goneText = std::to_string(gone);
    struct Saver
    {
        const char* what;
        std::function<void(const std::string&)> save;
    };
    const Saver savers[] = {
        {"a file", [](const std::string& t) { WriteFileAtomic(t, std::string_view("saved")); }},
        {"a set of files",
         [](const std::string& t) {
             TAtomicFileSet set({t, t + ".cfg"});
             set[0].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("a"), 1));
             set[1].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("b"), 1));
             set.Commit(false);
         }},
        {"a picture", [](const std::string& t) { TXKTSingleImage(2, 2).SaveToFile(t); }},
    };
    for (const Saver& saver : savers) {
        SCOPED_TRACE(saver.what);
        const std::string dir = folder_ / (std::string("s") + std::to_string(&saver - savers));
        fs::create_directories(dir);
        const std::string target = dir + "/a.png";
        WriteFileAtomic(target, std::string_view("earlier"));
        // the user's, looking like leftovers
        const std::string userFolder = target + ".tmp999998-2";
        test_support::WriteAll(userFolder + "/important.txt", "mine");
        const std::string userFile = target + ".tmp" + goneText + "-3";
        test_support::WriteAll(userFile, "mine too");
        const std::string badMark = target + ".tmp" + goneText + "-4.0123456789abcdef";
        test_support::WriteAll(badMark, "mine as well");
        // a leftover copied with the folder it lay in, and a leftover's name a link took
        const std::string other = dir + "/copy";
        fs::create_directories(other);
        WriteFileAtomic(other + "/a.png", std::string_view("earlier"));
        const test_support::TSaveLeftover left(other + "/a.png", "left");
        ASSERT_FALSE(left.Path().empty());
        const std::string copied = target + left.Path().substr(other.size() + 6);
        fs::copy_file(left.Path(), copied);
        fs::remove(left.Path());
        const test_support::TSaveLeftover linked(target, "left");
        fs::rename(linked.Path(), dir + "/linked.png");
        fs::create_symlink(dir + "/linked.png", linked.Path());
        // what killed saves left: a file and a whole folder
        const test_support::TSaveLeftover file(target, "half");
        const test_support::TSaveLeftover folder(target, "half", true);
        ASSERT_TRUE(fs::exists(folder.Path() + "/inside"));

        saver.save(target);
        EXPECT_EQ(test_support::ReadAll(userFolder + "/important.txt"), "mine");
        EXPECT_EQ(test_support::ReadAll(userFile), "mine too");
        EXPECT_EQ(test_support::ReadAll(badMark), "mine as well");
        EXPECT_EQ(test_support::ReadAll(copied), "left");
        EXPECT_TRUE(fs::is_symlink(linked.Path()));
        EXPECT_EQ(test_support::ReadAll(dir + "/linked.png"), "left");
        EXPECT_FALSE(fs::exists(file.Path()));
        EXPECT_FALSE(fs::exists(folder.Path()));
    }
}

// A save is owned by the lock it holds on its staging file or folder, not by
// its process number: a save of another process namespace (a container, the
// host of one) looks like one whose process is gone, and what it stages is
// kept while it runs; once it ended, the next save clears it. Once the
// clean-up asked kill(pid, 0), which sees only its own namespace, and a save
// in a container removed a running host save's file.
TEST_F(AtomicFile, ARunningSaveKeepsWhatItStagesWhateverProcessNumberItCarries)
{
    namespace fs = std::filesystem;
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a staging folder" : "a staging file");
        test_support::TSaveLeftover running(target_, "half", folder,
                                            test_support::TLeftoverSave::RunningElsewhere);
        ASSERT_FALSE(running.Path().empty());
        const std::string number = running.Path().substr(target_.size() + 4);
        const pid_t pid = pid_t(std::stol(number.substr(0, number.find('-'))));
        ASSERT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the number names a process here";
        WriteFileAtomic(target_, std::string_view("saved meanwhile"));
        EXPECT_TRUE(fs::exists(running.Path()));
        running.End();
        WriteFileAtomic(target_, std::string_view("saved after"));
        EXPECT_FALSE(fs::exists(running.Path()));
        EXPECT_EQ(ReadAll(target_), "saved after");
    }
}

// A kill at any step of a save (of one file, of a pair) leaves each file
// whole, earlier or new; a pair that holds a new and an earlier file says so
// at its open; and the next save clears all the kill left beside them, the
// earlier copy of a file the killed pair had replaced already (the only one
// left of it) too. Once a kill between making a staging name and marking it
// left an unmarked file that no save ever cleared, and a kill at the second
// link or rename, or after the pair was whole but before the earlier copies
// went, left the earlier file's only copy ("render.cdz.tmp<n>-<n>.<mark>")
// for good.
TEST_F(AtomicFile, AKillAtAnyStepLeavesNothingTheNextSaveDoesNotClear)
{
    const std::string folder = folder_ / "work";
    const std::string a = folder + "/render.cdz", b = folder + "/render.cdz.cfg";
    const std::map<std::string, std::pair<std::string, std::string>> contents = {
        {a, {"earlier data", "new data"}}, {b, {"earlier cfg", "new cfg"}}};
    const auto bytes = [](const std::string& text) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    struct Case
    {
        const char* what;
        std::function<void()> save;
    };
    const Case cases[] = {
        {"one file", [&] { WriteFileAtomic(a, std::string_view("new data")); }},
        {"a pair",
         [&] {
             TAtomicFileSet set({a, b});
             set[0].Write(bytes("new data"));
             set[1].Write(bytes("new cfg"));
             set.Commit(false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reset = [&] {
            std::filesystem::remove_all(folder);
            for (const auto& [file, text] : contents)
                test_support::WriteAll(file, text.first);
        };
        test_support::ForEachKilledStep(folder, reset, c.save, [&](const std::string& trace) {
            SCOPED_TRACE(trace);
            // each file whole, earlier or new
            std::map<std::string, bool> fresh;
            for (const auto& [file, text] : contents) {
                const std::string now = ReadAll(file);
                EXPECT_TRUE(now == text.first || now == text.second) << file << ": " << now;
                fresh[file] = now == text.second;
            }
            // a set that holds new and earlier files mixed says so at its open
            const std::string told = StoppedSaveText(a);
            if (fresh[a] == fresh[b]) {
                EXPECT_EQ(told, "");
            } else {
                EXPECT_EQ(told, "The files \"" + (fresh[a] ? a : b) + "\" and \"" + (fresh[a] ? b : a) +
                                    "\" were saved together, but that save was stopped part way: \"" +
                                    (fresh[a] ? a : b) + "\" holds what it saved, \"" + (fresh[a] ? b : a) +
                                    "\" what it held before.");
            }
            // the next save clears everything the kill left, the earlier
            // copies that were the only ones left too
            c.save();
            EXPECT_EQ(test_support::StagingLeftovers(folder), std::vector<std::string>{});
            EXPECT_EQ(StoppedSaveText(a), "");
            EXPECT_EQ(ReadAll(a), "new data");
        });
    }
}

// A save of a pair failing from some step on, with all it does to put
// itself back failing too (a disk that went away): the message says truly
// what each file holds, the earlier copy of one it could not put back stays
// under the name the message gives, through the saves after it too, and a
// new file that could not be removed is named as holding the new content.
// Once it said both were "kept as they were" while one held the new data,
// the next save removed the only earlier copy, and a new file that stayed
// was "kept as \"\"".
TEST_F(AtomicFile, AFailedUndoTellsWhatEachFileHoldsAndKeepsTheEarlierCopy)
{
    const std::string folder = folder_ / "work";
    const std::string a = folder + "/render.cdz", b = folder + "/render.cdz.cfg";
    const auto bytes = [](const char* text) {
        return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
    };
    for (const bool firstIsNew : {false, true}) {
        SCOPED_TRACE(firstIsNew ? "the first file is new" : "both files were there");
        const auto reset = [&] {
            std::filesystem::remove_all(folder);
            if (!firstIsNew) test_support::WriteAll(a, "earlier data");
            test_support::WriteAll(b, "earlier cfg");
        };
        std::string message;
        const auto save = [&] {
            message.clear();
            try {
                TAtomicFileSet set({a, b});
                set[0].Write(bytes("new data"));
                set[1].Write(bytes("new cfg"));
                set.Commit(false);
            } catch (const EFileWriteError& e) {
                message = e.what();
            }
        };
        int told = 0;
        test_support::ForEachFailingFrom(folder, reset, save, [&](const test_support::TFailedStep& step) {
            if (message.empty()) {
                // only the clean-up after both were in place failed
                EXPECT_TRUE(step.FailedCleanUp());
                EXPECT_EQ(ReadAll(a), "new data");
                return;
            }
            told += message.find(" could not be") != std::string::npos;
            const auto copies = test_support::ExpectToldTruly(
                message,
                {{a, firstIsNew ? std::nullopt : std::optional<std::string>("earlier data"), "new data"},
                 {b, "earlier cfg", "new cfg"}});
            test_support::ExpectCopiesOutliveTheNextSaves(copies, [&] {
                save();
                return message;
            });
        });
        EXPECT_GT(told, 0) << "no run failed where the undo could not put a file back";
    }
}

// Saves that make the folders they write in (a picture, a material
// definition, the settings store) make them through the same seam as their
// files, so that each folder is a step that can fail too; a picture or a
// definition that fails at any step leaves no folder behind. Once the
// folders were made beside the seam and stayed when the file then failed.
TEST_F(AtomicFile, SavesIntoNewFoldersFailAtEveryStepWithNothingLeft)
{
    namespace fs = std::filesystem;
    const std::string folder = folder_ / "work";
    const std::string deeper = folder + "/new/deeper";
    struct Case
    {
        const char* what;
        std::function<std::string()> save; // the failure's text, empty when saved
        std::string file;
        bool foldersGo; // a failed save removes the folders it made
    };
    const Case cases[] = {
        {"a picture",
         [&]() -> std::string {
             try {
                 TXKTSingleImage(4, 2).SaveToFileForceDir(deeper + "/picture.png");
                 return {};
             } catch (const ImageError& e) {
                 return e.what();
             }
         },
         deeper + "/picture.png", true},
        {"a material definition",
         [&] {
             std::string error;
             return WriteMaterialDefinition(deeper + "/Wood.txt", {"Color = r:1 g:0 b:0"}, &error)
                        ? std::string()
                        : error;
         },
         deeper + "/Wood.txt", true},
        {"the settings store",
         [&]() -> std::string {
             try {
                 RegWriteString("Kept", "new");
                 return {};
             } catch (const ERegistryError& e) {
                 return e.what();
             }
         },
         deeper + "/Candelorix4.reg", false},
    };
    test_support::TScopedEnvironment env;
    env.Set("CANDELORIX_CONFIG_DIR", deeper);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reset = [&] {
            fs::remove_all(folder);
            fs::create_directories(folder);
        };
        std::string message;
        int folderSteps = 0;
        test_support::ForEachFailingStep(
            folder, reset, [&] { message = c.save(); },
            [&](const test_support::TFailedStep& step) {
                ASSERT_NE(message, "") << "a save whose step failed was taken as saved";
                EXPECT_FALSE(fs::exists(c.file));
                EXPECT_TRUE(test_support::StagingLeftovers(folder).empty());
                if (c.foldersGo) {
                    EXPECT_TRUE(fs::is_empty(folder)) << message;
                }
                if (step.failed == "create " + folder + "/new" || step.failed == "create " + deeper)
                    ++folderSteps;
            });
        // both folders were steps of the save
        EXPECT_EQ(folderSteps, 2);
        reset();
        EXPECT_EQ(c.save(), "");
        EXPECT_TRUE(fs::is_regular_file(c.file));
    }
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

// A name the file system takes is saved, up to the longest (255 bytes):
// its staging names are made short enough beside it, and what a killed save
// of it left goes at the next. Once a name of 229 bytes or more failed
// with "File name too long", for the staging name's sake.
TEST_F(AtomicFile, TheLongestNamesAreSaved)
{
    const std::string folder = folder_ / "long";
    std::filesystem::create_directories(folder);
    for (const size_t length : {size_t(228), size_t(229), size_t(251), size_t(255)}) {
        SCOPED_TRACE(length);
        // "é" takes two bytes: a staging name never cuts one in two
        std::string name(length - 1, 'a');
        name.replace(210, 2, "\xC3\xA9");
        name += "z";
        const std::string path = folder + "/" + name;
        WriteFileAtomic(path, std::string_view("first"));
        WriteFileAtomic(path, std::string_view("second"));
        EXPECT_EQ(ReadAll(path), "second");
        // a pair, its second file 4 bytes longer
        const std::string data = folder + "/" + name.substr(0, std::min<size_t>(length, 251));
        TAtomicFileSet set({data, data + ".cfg"});
        set[0].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("d"), 1));
        set[1].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("c"), 1));
        set.Commit(false);
        EXPECT_EQ(ReadAll(data + ".cfg"), "c");
        // what a killed save of it left goes with the next save
        {
            test_support::TSaveLeftover left(path, "left behind");
        }
        ASSERT_EQ(test_support::StagingLeftovers(folder).size(), 1u);
        WriteFileAtomic(path, std::string_view("third"));
        EXPECT_EQ(test_support::StagingLeftovers(folder), std::vector<std::string>{});
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
}

// Another user's file in a folder where only a file's owner may replace it
// (the sticky bit, as in /tmp): a save of it, alone or in a set, is refused
// before anything is written, saying why, and leaves nothing behind. Once a
// pair's save made a second name of the file there that it could not
// remove again, and the next save could not either, without a word.
TEST_F(AtomicFile, AnotherUsersFileInAStickyFolderIsRefusedAndNothingLeft)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs a second user: run as the administrator";
    const std::string folder = folder_ / "shared";
    std::filesystem::create_directories(folder);
    ::chmod(folder_.Path().c_str(), 0755);
    // the folders above, which the test's runner may have made for this
    // user alone, let the second user pass through to it
    for (std::filesystem::path up = std::filesystem::path(folder_.Path()).parent_path();
         up.has_relative_path(); up = up.parent_path()) {
        struct stat st
        {
        };
        if (::stat(up.c_str(), &st) == 0 && st.st_uid == ::geteuid())
            ::chmod(up.c_str(), (st.st_mode & 07777) | 0111);
    }
    ::chmod(folder.c_str(), 01777);
    const std::string data = folder + "/d.cdz", settings = data + ".cfg";
    test_support::WriteAll(data, "root's data");
    test_support::WriteAll(settings, "root's settings");
    ::chmod(data.c_str(), 0666);
    ::chmod(settings.c_str(), 0666);
    for (const bool pair : {false, true}) {
        SCOPED_TRACE(pair ? "a pair" : "one file");
        // as user nobody, in a child
        const std::string message = test_child::ForkedText([&] {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                return std::string("no second user");
            try {
                if (pair) {
                    TAtomicFileSet set({data, settings});
                    set[0].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("x"), 1));
                    set[1].Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("y"), 1));
                    set.Commit(false);
                } else {
                    WriteFileAtomic(data, std::string_view("x"));
                }
            } catch (const EFileWriteError& e) {
                return std::string(e.what());
            }
            return std::string("no error");
        });
        if (message == "no second user") GTEST_SKIP() << "no user nobody to be";
        EXPECT_EQ(message.rfind("Cannot save \"" + data +
                                    "\": it belongs to another user, and in its folder only a file's owner "
                                    "may replace it.",
                                0),
                  0u)
            << message;
        EXPECT_EQ(ReadAll(data), "root's data");
        EXPECT_EQ(ReadAll(settings), "root's settings");
        EXPECT_EQ(test_support::StagingLeftovers(folder), std::vector<std::string>{});
    }
}

} // namespace
} // namespace cx
