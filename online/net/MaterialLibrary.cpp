/*
 * Gives the online material library's server root from a stored setting, and downloads one
 * material: its archive is fetched, then the archive's first entry is written into a new private
 * folder under the temp directory.
 */
#include "online/net/MaterialLibrary.h"

#include "control/StoredSettings.h"
#include "formats/mxStorage.h"
#include "online/client/MaterialArchive.h"
#include "scene/Helpers.h"

namespace cx {

namespace {

// Line of the stored text that holds the default server address.
constexpr int MaterialServerResourceLine = 18;

} // namespace

std::string MaterialServerRoot()
{
    std::string root = ReadStoredText("MaterialServerURL", ResourceLine(MaterialServerResourceLine));
    // Strips every trailing slash, so a stored "a//" becomes "a".
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    return root;
}

TMaterialDownload DownloadMaterial(const TClountMatItem& item, THttpOptions options)
{
    TMaterialDownload d;
    const std::optional<std::string> zip = FetchArchive(item, std::move(options), d);
    if (!zip) return d;
    try {
        // Folder is set before extraction, so when extraction throws the caller still learns which
        // folder to remove.
        d.Folder = MakePrivateFolder(GetTempDir());
        d.TextFile = ExtractFirstEntry(*zip, d.Folder);
        d.Ok = true;
    } catch (const std::exception& e) {
        d.Error = e.what();
    }
    return d;
}

} // namespace cx
