#pragma once
// A material library of its own for each test: the favourites folder with
// its "Global", "Textures" and "Normal Maps" folders under a temporary
// folder (made on demand), and a model folder with the scene's model file in
// it.

#include <cstdlib>
#include <filesystem>
#include <string>

#include "SceneFixture.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/ModelUnit.h"
#include "scene/Textures.h"
#include "tests/common/TestFolder.h"

namespace cx::testing {

class MaterialLibraryFixture : public SceneFixture
{
  protected:
    void SetUp() override
    {
        namespace fs = std::filesystem;
        SceneFixture::SetUp();
        const fs::path lib = fs::path(dir) / "Favorite Materials";
        doc.Settings.FavoriteMaterialsFolder = lib.string() + "/";
        doc.Settings.GlobalMaterialsFolder = (lib / "Global").string() + "/";
        doc.Settings.MaterialTexturesFolder = (lib / "Textures").string() + "/";
        doc.Settings.MaterialNormalMapsFolder = (lib / "Normal Maps").string() + "/";
        fs::create_directories(fs::path(dir) / "model");
        scene.ModelFile = (fs::path(dir) / "model" / "house.cmz").string();
    }

    test_support::TTestFolder config{"cx-matlib"};
    const std::string dir = config.Path();
};

} // namespace cx::testing
