#pragma once
// What the scene calls of the libraries above it, through ports: the
// engine's ray-kernel scene, which must go before a scene changes, and the
// items stored inside the program. The scene calls nothing of the windows:
// its readers hand back what a user is to be told, and the program's control
// tells it (control/WindowPorts.h).
//
// Installing is not synchronised with calls in flight: install before the
// worker or draw threads start, and restore after they ended.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cx {

// --- items stored inside the program ---------------------------------------------------
// The core reaches them as ResourceStore().ResourceLine(n); the program installs
// an adapter over its built-in storage.
class IResourceStore
{
  public:
    virtual ~IResourceStore() = default;
    // Line n (from 0) of the stored text "Resource.txt"; empty when out of range.
    virtual std::string ResourceLine(int32_t n) = 0;
    // The unpacked bytes of a stored item, or nothing when there is none.
    virtual std::optional<std::vector<uint8_t>> FindItem(const std::string& name) = 0;
};

// --- what the scene calls of the engine ------------------------------------------------
// The ray-kernel scene of the shown document's session points into the scene
// it was built from, so the readers and the grass generator free it before
// they change a scene. The shown document's session installs its owner
// whenever it builds a scene, so a scene that exists can always be freed from
// here; the headless owner has no scene and frees nothing. ResetPorts leaves
// the session's owner installed; the document takes it out when it goes.
class IRaySceneOwner
{
  public:
    virtual ~IRaySceneOwner() = default;
    // Frees the ray-kernel scene, if there is one.
    virtual void FreeRayScene() = 0;
    // Empties the sums, counts and rows of the render (a model load: they
    // belong to the model it replaces).
    virtual void EmptyRenderBuffers() {}
};

// --- installing and reaching the ports -------------------------------------------------
// nullptr installs the headless implementation again.
void InstallResourceStore(IResourceStore* port);
void InstallRaySceneOwner(IRaySceneOwner* port);
// The headless owner again if `port` is the one installed (its session goes).
void RemoveRaySceneOwner(IRaySceneOwner* port);

IResourceStore& ResourceStore();
IRaySceneOwner& RaySceneOwner();

// --- headless implementation ------------------------------------------------------------
class THeadlessResourceStore : public IResourceStore
{
  public:
    void SetResourceText(std::string text); // the lines of "Resource.txt"
    void AddItem(const std::string& name, std::vector<uint8_t> data);
    void Clear();

    std::string ResourceLine(int32_t n) override;
    std::optional<std::vector<uint8_t>> FindItem(const std::string& name) override;

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> items_;
};

// The process's headless resource store (always alive).
THeadlessResourceStore& HeadlessResourceStore();

// The headless resource store installed again and emptied (the ray-scene
// owner stays: the shown document's session installs it, see above).
void ResetPorts();

} // namespace cx
