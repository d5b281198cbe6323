// A material definition file of the library, read into a material as a
// model load applies it (pictures embedded as Base64 included).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "control/Document.h"
#include "formats/MaterialFile.h"
#include "scene/Global.h"
#include "scene/Material.h"
#include "scene/Textures.h"
#include "tests/common/TestDocument.h"
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto testDocument = cx::test_support::MakeTestDocument();
    cx::TDocument& doc = *testDocument;
    using namespace cx;
    fuzz::ResetForInput(doc);
    TScene& scene = doc.Scene;
    // The three library folders all lie under the fuzzer's work folder, and the input is written
    // under its Global folder just below.
    doc.Settings.GlobalMaterialsFolder = fuzz::WorkFolder() + "Global/";
    doc.Settings.MaterialTexturesFolder = fuzz::WorkFolder() + "Textures/";
    doc.Settings.MaterialNormalMapsFolder = fuzz::WorkFolder() + "Normal Maps/";
    const std::string path = fuzz::WriteInput("Global/Fuzzed.txt", data, size);
    // A std::exception from either read counts as the file being refused, not as a failure;
    // anything else escapes and stops the fuzzer.
    try {
        // One set of notes collects what both reads report.
        TReadNotes notes;
        TMaterial m("Fuzzed material");
        ReadMaterialFile(doc.Settings, scene, NeverStops, m, path, false, notes, doc.ModelUnit.load());
        TMaterial e("emitter");
        // The same file is read again into a fresh material with the flag set, so the reader's
        // other path sees the input too.
        ReadMaterialFile(doc.Settings, scene, NeverStops, e, path, true, notes, doc.ModelUnit.load());
    } catch (const std::exception&) {
    }
    return 0;
}
