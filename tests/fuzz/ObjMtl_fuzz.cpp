// An OBJ file with its MTL library. The input is both: the OBJ part, then,
// after a line "=====mtl", the MTL part; the OBJ file names the library.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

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
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find("\n=====mtl\n");
    const std::string obj = cut == std::string::npos ? all : all.substr(0, cut + 1);
    const std::string mtl = cut == std::string::npos ? std::string() : all.substr(cut + 10);
    fuzz::WriteInput("scene.mtl", mtl);
    const std::string path = fuzz::WriteInput("scene.obj", "mtllib scene.mtl\n" + obj);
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
