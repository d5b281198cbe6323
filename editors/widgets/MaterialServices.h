#pragma once
// What the material editor asks of other parts of the program: the online
// material browser, the upload of a material, and opening the favourites
// folder in the desktop's file manager. Each defaults to the program's own
// and is a replaceable function, so tests see what the editor asks without
// a server or a file manager.

#include <functional>
#include <string>
#include <vector>

namespace cx {

struct TMaterialServices
{
    TMaterialServices();
    // "Choose from the cloud...": the browser shown, its tree read again.
    std::function<void()> ShowCloudMaterials;
    // The browser's "Apply this material" follows the edited material.
    std::function<void()> UpdateCloudButtons;
    // Sends a material's definition lines (pictures embedded) with its title
    // and categories; true when the transfer started.
    std::function<bool(const std::string& name, const std::vector<std::string>& lines,
                       const std::string& title, const std::string& categories)>
        UploadMaterial;
    // Opens a folder in the desktop's file manager.
    std::function<void(const std::string& folder)> OpenFolder;
};
TMaterialServices& MaterialServices();

} // namespace cx
