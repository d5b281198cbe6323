// A material definition file read into a material, written back by the
// library's own writer (its pictures saved into the library's folders as the
// save does), and read again: the file written reads without an error, as a
// material of the same kind, and written once more it gives the very lines
// written the first time, so nothing a file set is lost or changed on its
// way through a save. The model's length unit (from the input's length)
// changes how grass is written.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "control/Document.h"
#include "formats/MaterialFile.h"
#include "formats/MaterialWriter.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "tests/common/TestDocument.h"
#include "tests/fuzz/FuzzCommon.h"

namespace {

// The lines the save writes of m, with its pictures saved where the lines
// name them.
std::vector<std::string> Saved(cx::TDocument& doc, const cx::TMaterial& m, cx::TMaterialKind kind,
                               const std::string& name)
{
    cx::TMaterialSaveChoice choice;
    choice.Icon = m.IconImage.get();
    std::string failed;
    if (!cx::SaveMaterialPictures(doc.Settings, m, kind, choice, name, failed))
        cx::fuzz::Broken("the pictures of a material read can be saved: " + failed);
    return cx::MaterialDefinitionLines(m, kind, choice, doc.ModelUnit.load());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto testDocument = cx::test_support::MakeTestDocument();
    cx::TDocument& doc = *testDocument;
    using namespace cx;
    using fuzz::Require;
    namespace fs = std::filesystem;
    fuzz::ResetForInput(doc);
    const std::string work = fuzz::WorkFolder();
    std::error_code ec;
    for (const char* folder : {"Textures", "Normal Maps", "Saved"})
        fs::remove_all(work + folder, ec);
    doc.Settings.GlobalMaterialsFolder = work + "Global/";
    doc.Settings.FavoriteMaterialsFolder = work + "Saved/";
    doc.Settings.MaterialTexturesFolder = work + "Textures/";
    doc.Settings.MaterialNormalMapsFolder = work + "Normal Maps/";
    doc.ModelUnit = TModelUnit(size % 5);
    TScene& scene = doc.Scene;
    const std::string name = "Fuzzed";
    const std::string input = fuzz::WriteInput("Global/" + name + ".txt", data, size);

    TReadNotes notes;
    TMaterial first(name);
    ReadMaterialFile(doc.Settings, scene, NeverStops, first, input, false, notes, doc.ModelUnit.load());
    const TMaterialKind kind = MaterialKindOf(first);
    const std::vector<std::string> lines = Saved(doc, first, kind, name);
    const std::string path = MaterialDefinitionPath(doc.Settings.FavoriteMaterialsFolder, name);
    std::string error;
    if (!WriteMaterialDefinition(path, lines, &error))
        fuzz::Broken("a material read can be written: " + error);

    TMaterial second(name);
    Require(
        ReadMaterialFile(doc.Settings, scene, NeverStops, second, path, false, notes, doc.ModelUnit.load()),
        "a material file written reads without an error");
    Require(MaterialKindOf(second) == kind, "a material written back is of the same kind");
    fuzz::RequireSameLines(lines, Saved(doc, second, kind, name),
                           "a material written back reads back the same");
    return 0;
}
