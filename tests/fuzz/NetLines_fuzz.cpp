// What a network-render peer sends, as bytes arrive (after any check of who
// sent them): split into lines the same way however the bytes are cut into
// receives, no line longer than the limit, and each line taken as the slave
// takes a master's (job commands) and as the master takes a slave's (update
// files, sample counts, challenges). A path from a peer never leads out of
// the shared folder: a job names a model inside it, an update a file of the
// job folder, also through symbolic links; a reported count never wraps.
//
// The first byte seeds how the rest is cut into receives.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "online/net/JobFolder.h"
#include "online/net/NetProtocol.h"
#include "online/net/Network.h"
#include "tests/fuzz/FuzzCommon.h"
#include "text/AsciiText.h"

namespace {

namespace fs = std::filesystem;

struct TShare
{
    std::string root; // resolved
    std::string job;  // resolved
};

// The shared folder with a job, and beside it a folder no peer may reach,
// with links from the one into the other.
const TShare& Share()
{
    static const TShare share = [] {
        const std::string base = cx::fuzz::WorkFolder() + "net/";
        for (const char* folder : {"share/job/sub", "share/other", "outside"})
            fs::create_directories(base + folder);
        for (const char* file :
             {"share/job/model.cmz", "share/job/Model.OBJ", "share/job/notes.txt", "share/job/$abc123.tmp",
              "share/job/$ABC999.tmp", "share/job/sub/$abc123.tmp", "share/job/sub/deep.cmz",
              "share/other/m.obj", "share/$top001.tmp", "outside/model.cmz", "outside/$abc123.tmp"})
            std::ofstream(base + file) << "x";
        std::error_code ec;
        fs::create_symlink("../../outside/$abc123.tmp", base + "share/job/$lnk123.tmp", ec);
        fs::create_symlink("../../outside/model.cmz", base + "share/job/away.cmz", ec);
        fs::create_symlink("../outside", base + "share/out", ec);
        fs::create_symlink("job", base + "share/inner", ec);
        return TShare{fs::canonical(base + "share").string(), fs::canonical(base + "share/job").string()};
    }();
    return share;
}

bool Below(const std::string& folder, const std::string& path)
{
    std::error_code ec;
    const fs::path resolved = fs::canonical(path, ec);
    return !ec && resolved.string() == path && path.size() > folder.size() + 1 &&
           path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The lines of the stream as the protocol defines them, and whether the
// connection holds: a line (without its CR LF) beyond the limit ends it, and
// so does an unfinished one that is longer than the limit and its CR.
std::vector<std::string> ExpectedLines(std::string_view data, bool& holds)
{
    std::vector<std::string> lines;
    holds = true;
    size_t start = 0;
    for (;;) {
        const size_t lf = data.find('\n', start);
        if (lf == std::string_view::npos) {
            holds = data.size() - start <= cx::MaxNetLineLength + 1;
            return lines;
        }
        std::string line(data.substr(start, lf - start));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > cx::MaxNetLineLength) {
            holds = false;
            return lines;
        }
        lines.push_back(std::move(line));
        start = lf + 1;
    }
}

// Lines until the splitter ends the connection; `holds` false then.
std::vector<std::string> Split(std::string_view data, uint32_t seed, bool& holds)
{
    cx::TLineSplitter splitter;
    std::vector<std::string> lines;
    holds = true;
    size_t at = 0;
    while (at < data.size() && holds) {
        size_t n = data.size() - at;
        if (seed != 0) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            n = std::min<size_t>(n, 1 + seed % 97);
        }
        holds = splitter.Feed(data.substr(at, n), lines);
        at += n;
    }
    if (holds)
        cx::fuzz::Require(splitter.Pending() <= cx::MaxNetLineLength + 1, "an unfinished line is bounded");
    return lines;
}

void TakeAsSlave(const std::string& line)
{
    using cx::fuzz::Require;
    std::string rest;
    for (const char* command : {"RestartRenderRegenGrass:", "RestartRender:", "ResumeRender:", "Render:"}) {
        if (!cx::MatchCommand(line, command, rest)) continue;
        if (const std::optional<std::string> model = cx::JobModelInShare(Share().root, rest)) {
            Require(Below(Share().root, *model), "a job's model lies inside the shared folder");
            const std::string ext = cx::LowerAscii(fs::path(*model).extension().string());
            Require(fs::is_regular_file(*model) && (ext == ".cmz" || ext == ".obj"),
                    "a job names a model file");
        }
        return;
    }
    std::string path;
    cx::TFileSeal seal;
    int32_t width = 0, height = 0;
    if (cx::MatchCommand(line, "JobFile:", rest) && cx::ParseSealedFile(rest, path, seal))
        Require(cx::SealedFileText(path, seal) == rest && seal.Digest.size() == cx::FileDigestLength,
                "a job's file is named with its length and digest");
    if (cx::MatchCommand(line, "JobSize:", rest) && cx::ParseJobSize(rest, width, height))
        Require(cx::JobSizeText(width, height) == rest, "a job's size reads as it is written");
    if (cx::MatchCommand(line, "PswdReq:", rest) && cx::IsChallenge(rest)) {
        Require(rest.size() == 16 && rest.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos,
                "a challenge is 16 hexadecimal digits");
    }
}

void TakeAsMaster(const std::string& line)
{
    using cx::fuzz::Require;
    std::string rest;
    std::string path;
    cx::TFileSeal seal;
    if (cx::MatchCommand(line, "Update:", rest)) {
        if (!cx::ParseSealedFile(rest, path, seal)) return;
        Require(cx::SealedFileText(path, seal) == rest, "a sealed file's text is what it names");
        if (const std::optional<std::string> file = cx::UpdateFileInJob(Share().root, Share().job, path)) {
            Require(Below(Share().job, *file) && fs::path(*file).parent_path() == Share().job,
                    "an update file lies in the job folder itself");
            const std::string name = fs::path(*file).filename().string();
            Require(name.size() == 11 && name[0] == '$' && name.ends_with(".tmp") &&
                        fs::is_regular_file(*file),
                    "an update file is named as a slave names them");
        }
    } else if (cx::MatchCommand(line, "NewSamples:", rest)) {
        const int64_t before = cx::NetSettings.NetworkSamples.load();
        const bool taken = cx::AddReportedSamples(rest);
        const int64_t after = cx::NetSettings.NetworkSamples.load();
        Require(taken ? after >= before : after == before, "a reported count only adds, and never wraps");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using cx::fuzz::Require;
    Share();
    cx::NetSettings.NetworkSamples = 0;
    cx::fuzz::TInputBytes in(data, size);
    const uint8_t seed = in.Byte();
    const std::string_view stream = cx::fuzz::Text(in.Rest());

    bool expectedHolds = true, wholeHolds = true, cutHolds = true;
    const std::vector<std::string> expected = ExpectedLines(stream, expectedHolds);
    const std::vector<std::string> whole = Split(stream, 0, wholeHolds);
    const std::vector<std::string> cut = Split(stream, seed | 1u, cutHolds);
    Require(whole == expected && wholeHolds == expectedHolds, "the lines are those the stream holds");
    Require(cut == whole && cutHolds == wholeHolds, "the lines do not depend on how the bytes arrive");
    for (const std::string& line : whole) {
        TakeAsSlave(line);
        TakeAsMaster(line);
    }
    return 0;
}
