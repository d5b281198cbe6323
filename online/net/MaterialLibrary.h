// The renderer's side of the online material library: where the server is
// (a setting) and the download of a material for the material editor.
#pragma once

#include <string>

#include "online/client/MaterialIndex.h"

namespace cx {

// The server's root address, from the setting "MaterialServerURL" (its default
// comes with the program). No closing "/".
std::string MaterialServerRoot();

// A downloaded material: its archive's first entry, written as a file into a
// new private folder (the caller removes the folder).
struct TMaterialDownload : TTransferOutcome
{
    std::string Folder;   // set whenever a folder was made
    std::string TextFile; // the material definition text
};
TMaterialDownload DownloadMaterial(const TClountMatItem& item, THttpOptions options = {});

} // namespace cx
