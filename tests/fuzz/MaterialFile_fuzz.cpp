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
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace cx;
    fuzz::ResetForInput();
    TScene& scene = ProgramDocument.Scene;
    ProgramDocument.Settings.GlobalMaterialsFolder = fuzz::WorkFolder() + "Global/";
    ProgramDocument.Settings.MaterialTexturesFolder = fuzz::WorkFolder() + "Textures/";
    ProgramDocument.Settings.MaterialNormalMapsFolder = fuzz::WorkFolder() + "Normal Maps/";
    const std::string path = fuzz::WriteInput("Global/Fuzzed.txt", data, size);
    try {
        TReadNotes notes;
        TMaterial m("Fuzzed material");
        ReadMaterialFile(ProgramDocument.Settings, scene, NeverStops, m, path, false, notes,
                         ProgramDocument.ModelUnit.load());
        TMaterial e("emitter");
        ReadMaterialFile(ProgramDocument.Settings, scene, NeverStops, e, path, true, notes,
                         ProgramDocument.ModelUnit.load());
    } catch (const std::exception&) {
    }
    return 0;
}
