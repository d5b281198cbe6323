// The model settings file (".cfg", a network job's ".ini"), read into a
// model with a few materials of its own, as "Load settings from..." reads it.
// What the reader takes, written back by the program's own writer and read
// into the same model again, is written back as the very same lines: no
// value, view or material block is lost, moved or changed on a save. A line
// the reader refuses changes nothing, and nor does what follows it (the
// reading stops there): the state is that of the lines before it. Read as a
// network job's settings (the master's copy in the job's folder), the input
// takes pictures from inside the job's folder only.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "codecs/VecImage.h"
#include "control/Document.h"
#include "control/ModelSettings.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "tests/fuzz/FuzzCommon.h"
#include "text/AsciiText.h"

namespace {

using namespace cx;

// The model the settings are read into, as a load leaves it: the default
// materials and four of its own (a standard one, a glass, an emitter,
// grass), the sun and the sky's colours computed for its place and time.
void StartModel(TDocument& doc)
{
    fuzz::ResetForInput(doc);
    TScene& scene = doc.Scene;
    for (const char* name :
         {"*Default Front Material*", "*Default Back Material*", "Brick", "Glass", "Lamp", "Lawn"})
        scene.Materials.Add(std::make_unique<TMaterial>(name));
    scene.DefaultFrontMaterial = scene.Materials[0];
    scene.DefaultBackMaterial = scene.Materials[1];
    scene.Materials[3]->Transparency = 0.5f;
    scene.Materials[4]->Emitting = true;
    CreateGrassSettings(*scene.Materials[5], doc.ModelUnit.load());
    ComputeSunPosition(doc);
    UpdateSunSkyColors(doc);
}

THeadlessMainWindow& Window()
{
    return dynamic_cast<THeadlessMainWindow&>(MainWindow());
}

// Reads the lines into the model from its start; the lines the program
// writes of it then, the 0-based numbers of the lines refused by their key,
// and the 1-based line that ended the reading (0: none).
std::vector<std::string> ReadAndWrite(TDocument& doc, const std::vector<std::string>& lines,
                                      std::vector<size_t>& refused, size_t& ended)
{
    StartModel(doc);
    Window().Clear();
    LoadModelSettingsLines(doc, lines, false, "the input", &refused);
    ended = 0;
    for (const std::string& text : Window().Snapshot().dialogs) {
        const size_t at = text.rfind("(line ");
        if (at != std::string::npos && text.ends_with(" of the input)"))
            ended = std::stoul(text.substr(at + 6));
    }
    std::vector<std::string> written;
    SaveModelSettings(doc, written);
    return written;
}

// The lines as a read of them keeps them. The stored year and the views'
// seconds are not read: the year is 2014 and a view's second 0 whatever the
// file says. With the physical sky, the horizon's and the sky's colours are
// the sky model's, which every read computes again from the sun's place and
// time (the file's sun colour line does), so what a file says of them does
// not stand either. (A read that stopped at a refused line left them as the
// sun update before it made them.)
std::vector<std::string> AsKept(std::vector<std::string> lines)
{
    const bool physicalSky = std::find(lines.begin(), lines.end(), "UsePhysicalSky = -1") != lines.end();
    std::erase_if(lines, [&](const std::string& l) {
        return l.starts_with("Year = ") ||
               (physicalSky && (l.starts_with("HorizonColor = ") || l.starts_with("SkyColor = ")));
    });
    for (std::string& l : lines) {
        if (!l.starts_with("Scene ") || l.find(" Shadow = yr:") == std::string::npos) continue;
        const size_t yr = l.find("yr:"), mt = l.find(" mt:"), sc = l.find(" sc:"), dst = l.find(" dst:");
        if (yr == std::string::npos || mt == std::string::npos || sc == std::string::npos ||
            dst == std::string::npos || !(yr < mt && mt < sc && sc < dst))
            continue;
        l = l.substr(0, yr) + "yr:2014" + l.substr(mt, sc - mt) + " sc:0" + l.substr(dst);
    }
    return lines;
}

// A job's folder with a picture, and one beside it that no job may reach.
const std::string& JobFolder()
{
    static const std::string folder = [] {
        namespace fs = std::filesystem;
        const std::string job = fuzz::WorkFolder() + "job/";
        fs::create_directories(job);
        TXKTSingleImage picture(4, 2);
        for (int x = 0; x < 4; ++x)
            picture.SetPixel32(x, x % 2, 0xFF8040C0u);
        picture.SaveToFile(job + "sky.png");
        picture.SaveToFile(fuzz::WorkFolder() + "outside.png");
        return fs::canonical(job).string() + "/";
    }();
    return folder;
}

bool InJob(const std::string& path)
{
    if (path.empty()) return true;
    std::error_code ec;
    const std::string resolved = std::filesystem::canonical(path, ec).string();
    return !ec && resolved.size() > JobFolder().size() && resolved.starts_with(JobFolder());
}

// The input as a job's settings: every picture taken lies in the job's
// folder. "%JOB%" and "%OUTSIDE%" in the input stand for the job's folder and
// the picture beside it, so that an input can name them wherever the
// fuzzer's folder is.
void ReadAsJob(TDocument& doc, const uint8_t* data, size_t size)
{
    StartModel(doc);
    std::string text(reinterpret_cast<const char*>(data), size);
    for (const auto& [token, path] : {std::pair<std::string, std::string>{"%JOB%", JobFolder()},
                                      {"%OUTSIDE%", fuzz::WorkFolder() + "outside.png"}})
        for (size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + path.size()))
            text.replace(at, token.size(), path);
    const std::string settings = JobFolder() + "model.ini";
    test_support::WriteAll(settings, text);
    LoadJobSettings(doc, settings);
    const TScene& scene = doc.Scene;
    fuzz::Require(!scene.Environment.Loaded || InJob(scene.Environment.FileName),
                  "a job's environment map lies in the job's folder");
    fuzz::Require(!doc.Settings.ShowWatermark || InJob(doc.Settings.WatermarkFileName),
                  "a job's background picture lies in the job's folder");
    for (const auto& m : scene.Materials)
        fuzz::Require(InJob(m->TextureFileName) && InJob(m->NormalFileName),
                      "a job's material pictures lie in the job's folder");
    doc.Session().Control.StopRequested = false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto testDocument = test_support::MakeTestDocument();
    TDocument& doc = *testDocument;
    const std::vector<std::string> lines =
        SplitSettingsLines(std::string(reinterpret_cast<const char*>(data), size));
    std::vector<size_t> refused;
    size_t ended = 0;
    const std::vector<std::string> written = ReadAndWrite(doc, lines, refused, ended);

    // no line ends the reading: the lines after a bad one are read too
    fuzz::Require(ended == 0, "a line that cannot be read does not end the reading");
    if (!refused.empty()) {
        // A refused line costs only its own key: the input less its refused
        // lines gives the same model.
        std::vector<std::string> kept;
        for (size_t i = 0, k = 0; i < lines.size(); ++i) {
            if (k < refused.size() && refused[k] == i) {
                ++k;
                continue;
            }
            kept.push_back(lines[i]);
        }
        std::vector<size_t> r;
        size_t e = 0;
        std::vector<std::string> keptWritten = ReadAndWrite(doc, kept, r, e), taken = written;
        // A sun colour line places the sun from what was read before it; a
        // refused one places nothing, where a file without one has the sun
        // placed at the end: the sun and the colours that follow from it
        // are the two readings' own.
        const bool sunColorRefused = std::any_of(refused.begin(), refused.end(), [&](size_t i) {
            const std::string& l = lines[i];
            const size_t eq = l.find('=');
            return eq != std::string::npos &&
                   LowerAscii(TrimControls(std::string_view(l).substr(0, eq))) == "suncolor";
        });
        if (sunColorRefused)
            for (auto* list : {&keptWritten, &taken})
                std::erase_if(*list, [](const std::string& l) {
                    for (const char* key : {"SunColor = ", "SkyColor = ", "HorizonColor = ", "SunPosition = ",
                                            "SunDirection = ", "SolarAzimuth = ", "SolarElevation = "})
                        if (l.starts_with(key)) return true;
                    return false;
                });
        fuzz::RequireSameLines(taken, keptWritten, "a refused line costs only its own key");
    }

    std::vector<size_t> refusedBack;
    size_t endedBack = 0;
    const std::vector<std::string> back = ReadAndWrite(doc, written, refusedBack, endedBack);
    fuzz::Require(refusedBack.empty() && endedBack == 0, "the reader takes every line the writer writes");
    fuzz::RequireSameLines(AsKept(written), AsKept(back), "settings written back read back the same");

    ReadAsJob(doc, data, size);
    return 0;
}
