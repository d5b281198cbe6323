#include "tests/fuzz/FuzzCommon.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/control/EngineLink.h"
#include "scene/ObjMtl.h"
#include "scene/Ports.h"
#include "scene/ProcessState.h"

namespace cx::fuzz {

namespace {
bool WorkFolderMade = false;
}

const std::string& WorkFolder()
{
    static const std::string folder = [] {
        WorkFolderMade = true;
        std::error_code ec;
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "cx-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) {
            // a TMPDIR that cannot be written to: the system's own
            tmpl = "/tmp/cx-fuzz-XXXXXX";
            if (!::mkdtemp(tmpl.data())) std::abort();
        }
        // the settings store of the readers stays in here too
        ::setenv("CANDELORIX_CONFIG_DIR", tmpl.c_str(), 1);
        std::filesystem::create_directories(tmpl + "/Global");
        return tmpl + "/";
    }();
    return folder;
}

void RemoveWorkFolder()
{
    if (!WorkFolderMade) return;
    std::error_code ec;
    std::filesystem::remove_all(WorkFolder(), ec);
}

std::string WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    const std::string path = WorkFolder() + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}

std::string WriteInput(const std::string& name, const std::string& text)
{
    return WriteInput(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void ResetForInput()
{
    // pictures written out of an input go beside its "model", and go with it
    std::error_code ec;
    std::filesystem::remove_all(WorkFolder() + "_textures", ec);
    ResetProcessState();
    MainWindow().SetModelPath(WorkFolder() + "model.cmz");
    InstallObjMtlReader();
}

} // namespace cx::fuzz
