// A host model (the stand-in host's JSON description of one) through the
// whole export of the host extension, as the host script drives it, and the
// model file it writes back through the renderer's own model reader. What
// the export writes, the renderer reads: without an error or a message,
// every face line a triangle, every material block a material. An export that fails or is refused leaves the
// earlier model file and its textures folder as they were, byte for byte.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs/VecImage.h"
#include "extension/export/Extension.h"
#include "extension/export/JsonHost.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "scene/Document.h"
#include "scene/Scene.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"
#include "tests/extension/ExtensionStandIns.h"
#include "tests/fuzz/FuzzCommon.h"

namespace {

namespace fs = std::filesystem;
namespace ext = cx::ext;
using cx::fuzz::Require;

struct TStandIns
{
    ext::testing::TEvents events;
    ext::testing::TTestWindows windows{events};
    ext::testing::TRecordingBridge bridge{events};
    ext::testing::TRecordingLauncher launcher{events};
};

// The host's folder: a picture its materials may name, and the files of an
// earlier export that a failed one must leave alone.
std::string HostFolder()
{
    const std::string folder = cx::fuzz::WorkFolder() + "host/";
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder + "model_textures", ec);
    cx::TXKTSingleImage picture(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            picture.SetPixel32(x, y, 0xFF000000u | uint32_t(x * 60) << 16 | uint32_t(y * 60));
    picture.SaveToFile(folder + "brick.png");
    std::ofstream(folder + "model.cmz", std::ios::binary) << "earlier\r\n";
    std::ofstream(folder + "model_textures/brick.png", std::ios::binary) << "earlier picture";
    return folder;
}

// The lines of the text that begin with `start`.
size_t Count(const std::string& text, const std::string& start)
{
    size_t n = text.rfind(start, 0) == 0 ? 1 : 0;
    for (size_t at = text.find("\n" + start); at != std::string::npos; at = text.find("\n" + start, at + 1))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto testDocument = cx::test_support::MakeTestDocument();
    cx::TDocument& doc = *testDocument;
    static TStandIns standIns;
    cx::fuzz::ResetForInput(doc);
    ext::ResetExtension();
    standIns.events = {};
    standIns.bridge.handlers.clear();
    ext::InstallExtensionWindows(&standIns.windows);
    ext::InstallRubyBridge(&standIns.bridge);
    ext::InstallProcessLauncher(&standIns.launcher);

    const std::string folder = HostFolder();
    std::shared_ptr<cx::host::TJsonHost> host;
    try {
        host = cx::host::TJsonHost::LoadText(std::string(reinterpret_cast<const char*>(data), size), folder,
                                             "model.json");
    } catch (const cx::host::EHostModelError&) {
        return 0; // no model the host could hold
    }
    const std::map<std::string, std::string> earlier = cx::fuzz::FolderSnapshot(folder);
    const std::string out = folder + "model.cmz";
    const int64_t handle = ext::RegisterHostApplication(host->Application());
    standIns.bridge.handlers["exportCandelorix"] = [&](const std::optional<std::string>&) {
        const cx::host::THostModelInfo info = host->Info();
        ext::ExportCandelorixModel(std::to_string(handle).c_str(), std::to_string(info.faceCount).c_str(),
                                   out.c_str(), info.path.c_str(), info.camera.data());
        return true;
    };
    standIns.windows.saveAnswer = out;
    ext::GiveSketchupWindowHandle(std::to_string(handle).c_str(), "0", "");
    ext::ReleaseHostApplication(handle);
    ext::ResetExtension();

    const std::string text = cx::test_support::ReadAll(out);
    if (text == "earlier\r\n") {
        Require(cx::fuzz::FolderSnapshot(folder) == earlier,
                "a failed export leaves the earlier files as they were");
        return 0;
    }
    cx::TScene scene;
    cx::TPassControl control;
    const cx::TModelRead read = cx::LoadModel(doc, scene, control, out);
    if (!read.Error.empty()) cx::fuzz::Broken("the renderer reads what the export wrote: " + read.Error);
    std::vector<std::string> messages = read.Notes.Messages;
    messages.insert(messages.end(), read.Notes.Problems.begin(), read.Notes.Problems.end());
    if (!messages.empty())
        cx::fuzz::Broken("the renderer reads what the export wrote without a word: " + messages[0]);
    Require(size_t(scene.Triangles.Count()) == Count(text, "f "),
            "every face the export wrote is a triangle");
    Require(scene.Materials.Count() == 2 + int32_t(Count(text, "[Material Begin]")),
            "every material the export wrote is a material, beside the two defaults");
    return 0;
}
