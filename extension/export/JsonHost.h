#pragma once
// The stand-in host: a host model described by a JSON file (the form is in
// extension/README.md), answering the calls of the host object model.
//
// Faces are planar polygons, convex or not; the stand-in cuts each into
// triangles for its polygon mesh, with the face's normal at every corner.
// Texture files are paths relative to the JSON file. Keys that a model leaves
// out take the host's defaults.

#include <array>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "extension/export/HostModel.h"

namespace cx::host {

// A JSON model that cannot be read, with the file and the place in it.
class EHostModelError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// What the host script knows of its model and hands to the export.
struct THostModelInfo
{
    std::string path;              // the host model's own file
    std::array<float, 7> camera{}; // field of view, eye x y z, direction x y z
    int64_t faceCount = 0;         // every face, each placement counted
};

// Calls of the stand-in that fail on purpose (tests).
struct TJsonHostFaults
{
    bool noDocument = false;
    bool noModel = false;
    bool noTextureWriter = false;
    bool noView = false;
    bool noEntities = false;
    bool noMeshes = false;
};

class TJsonHost
{
  public:
    // Throws EHostModelError.
    static std::shared_ptr<TJsonHost> LoadFile(const std::string& path);
    // `name` is used in messages; texture paths are taken relative to `folder`.
    static std::shared_ptr<TJsonHost> LoadText(const std::string& text, const std::string& folder,
                                               const std::string& name);
    static std::shared_ptr<TJsonHost> Load(const nlohmann::ordered_json& model, const std::string& folder,
                                           const std::string& name);

    std::shared_ptr<IHostApplication> Application() const { return application_; }
    THostModelInfo Info() const { return info_; }
    TJsonHostFaults& Faults() { return *faults_; }

  private:
    std::shared_ptr<IHostApplication> application_;
    std::shared_ptr<TJsonHostFaults> faults_;
    THostModelInfo info_;
};

// Writes a texture image into another format than its file has (the
// extension's build installs one over its image library); without one such
// a texture is not written (it counts as unreadable). It is given the
// picture's bytes, which the export read through the file door, and the
// name of their file for its messages.
using TTextureConverter = std::function<TTextureWrite(const std::string& source, const std::string& bytes,
                                                      const std::string& target)>;
void SetTextureConverter(TTextureConverter converter);

} // namespace cx::host
