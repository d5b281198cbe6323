// The model settings file (".cfg", a network job's ".ini"), read into a
// model with a few materials of its own, as "Load settings from..." reads it.
// What the reader takes, written back by the program's own writer and read
// into the same model again, is written back as the very same lines: no
// value, view or material block is lost, moved or changed on a save. A line
// the reader refuses changes nothing, and nor does what follows it (the
// reading stops there): the state is that of the lines before it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/control/ModelSettings.h"
#include "app/control/ProgramScene.h"
#include "scene/Material.h"
#include "scene/Ports.h"
#include "tests/fuzz/FuzzCommon.h"

namespace {

using namespace cx;

// The model the settings are read into: the default materials and four of
// its own (a standard one, a glass, an emitter, grass).
void StartModel()
{
    fuzz::ResetForInput();
    TScene& scene = ProgramScene();
    for (const char* name :
         {"*Default Front Material*", "*Default Back Material*", "Brick", "Glass", "Lamp", "Lawn"})
        scene.Materials.Add(std::make_unique<TMaterial>(name));
    scene.DefaultFrontMaterial = scene.Materials[0];
    scene.DefaultBackMaterial = scene.Materials[1];
    scene.Materials[3]->Transparency = 0.5f;
    scene.Materials[4]->Emitting = true;
    CreateGrassSettings(*scene.Materials[5]);
}

THeadlessMainWindow& Window()
{
    return dynamic_cast<THeadlessMainWindow&>(MainWindow());
}

// Reads the lines into the model from its start; the lines the program
// writes of it then, and the 1-based line the reader refused (0: none).
std::vector<std::string> ReadAndWrite(const std::vector<std::string>& lines, size_t& refused)
{
    StartModel();
    Window().Clear();
    LoadModelSettingsLines(lines, false, "the input");
    refused = 0;
    for (const std::string& text : Window().Snapshot().dialogs) {
        const size_t at = text.rfind("(line ");
        if (at != std::string::npos && text.ends_with(" of the input)"))
            refused = std::stoul(text.substr(at + 6));
    }
    std::vector<std::string> written;
    SaveModelSettings(written);
    return written;
}

void RequireSameLines(const std::vector<std::string>& a, const std::vector<std::string>& b,
                      const char* promise)
{
    if (a == b) return;
    for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
        const std::string x = i < a.size() ? a[i] : "(none)", y = i < b.size() ? b[i] : "(none)";
        if (x != y) fuzz::Broken(std::string(promise) + ": \"" + x + "\" became \"" + y + "\"");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<std::string> lines =
        SplitSettingsLines(std::string(reinterpret_cast<const char*>(data), size));
    size_t refused = 0;
    const std::vector<std::string> written = ReadAndWrite(lines, refused);

    if (refused > 0) {
        // The lines before the refused one, then lines refused outside and
        // inside a material block alike: what the model holds must be the
        // same. (Once a refused line costs only its own key, this compares
        // with the input less its refused lines.)
        std::vector<std::string> before(lines.begin(), lines.begin() + std::ptrdiff_t(refused - 1));
        before.push_back("ModelUnit = ?");
        before.push_back("EmitterBeamKind = ?");
        size_t again = 0;
        RequireSameLines(ReadAndWrite(before, again), written,
                         "a refused line and those after it change nothing");
    }

    size_t refusedBack = 0;
    const std::vector<std::string> back = ReadAndWrite(written, refusedBack);
    fuzz::Require(refusedBack == 0, "the reader takes every line the writer writes");
    RequireSameLines(back, written, "settings written back read back the same");
    return 0;
}
