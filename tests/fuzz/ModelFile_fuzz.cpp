// The model file through the whole load the worker runs: the reader with its
// material blocks, settings comments, faces, instances and section planes,
// then grass, bounds, the light list, the instances and the ray-kernel scene.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "control/EngineLink.h"
#include "control/ModelLoad.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/Document.h"
#include "tests/common/TestDocument.h"
#include "tests/fuzz/FuzzCommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto testDocument = cx::test_support::MakeTestDocument();
    cx::TDocument& doc = *testDocument;
    using namespace cx;
    fuzz::ResetForInput(doc);
    const std::string path = fuzz::WriteInput("model.cmz", data, size);
    try {
        // the program's whole load; a refused file's text is the worker's to show
        TModelLoadRequest r;
        r.Model = path;
        LoadModelSequence(doc, r);
    } catch (const std::exception&) {
        // a refused file: the text is the worker's to show
    }
    link::FreeRayScene(doc);
    return 0;
}
