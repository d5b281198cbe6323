/*
 * Serves the two ports the scene calls. ResourceStore and RaySceneOwner each return the
 * implementation a higher library installed, or else the headless one. The headless store keeps
 * the lines of one text and a list of named byte items, all behind one mutex. ResetPorts puts the
 * headless store back in place and empties it, and leaves the ray-scene owner as it is.
 */
#include "scene/Ports.h"
#include "scene/PortSlot.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace cx {

// --- headless resource store ----------------------------------------------------------------------

void THeadlessResourceStore::SetResourceText(std::string text)
{
    // Splits on '\n' and removes one trailing '\r' from each line. For example, "a\r\nb\n" gives
    // "a", "b" and a last empty line, which the step after the loop drops.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == text.size()) break;
        start = end + 1;
    }
    // Without this, a text ending in a line break would gain an empty last line. An empty text
    // ends up with no lines.
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The text is split before the lock is taken, so only the swap holds the mutex.
    std::lock_guard lock(mutex_);
    lines_ = std::move(lines);
}

void THeadlessResourceStore::AddItem(const std::string& name, std::vector<uint8_t> data)
{
    std::lock_guard lock(mutex_);
    // Names are not checked for repeats. FindItem returns the first item added under a name.
    items_.emplace_back(name, std::move(data));
}

void THeadlessResourceStore::Clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
    items_.clear();
}

std::string THeadlessResourceStore::ResourceLine(int32_t n)
{
    std::lock_guard lock(mutex_);
    if (n < 0 || static_cast<size_t>(n) >= lines_.size()) return {};
    return lines_[static_cast<size_t>(n)];
}

// Compares byte by byte and folds only 'A' to 'Z' to lower case. "Tex.PNG" matches "tex.png", but
// every other byte must be equal.
static bool SameNameAscii(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::optional<std::vector<uint8_t>> THeadlessResourceStore::FindItem(const std::string& name)
{
    std::lock_guard lock(mutex_);
    for (auto& [itemName, data] : items_)
        if (SameNameAscii(itemName, name)) return data;
    return std::nullopt;
}

// --- installing ------------------------------------------------------------------------------------

THeadlessResourceStore& HeadlessResourceStore()
{
    static THeadlessResourceStore instance;
    return instance;
}

namespace {
std::atomic<IResourceStore*> gResourceStore{nullptr};

// Before the engine built a scene there is none to free.
class TNoRaySceneOwner : public IRaySceneOwner
{
  public:
    void FreeRayScene() override {}
};
} // namespace

void InstallResourceStore(IResourceStore* port)
{
    gResourceStore = port;
}
void InstallRaySceneOwner(IRaySceneOwner* port)
{
    PortSlot<IRaySceneOwner, TNoRaySceneOwner>().Install(port);
}

void RemoveRaySceneOwner(IRaySceneOwner* port)
{
    PortSlot<IRaySceneOwner, TNoRaySceneOwner>().Remove(port);
}

IResourceStore& ResourceStore()
{
    IResourceStore* p = gResourceStore.load(std::memory_order_acquire);
    return p ? *p : HeadlessResourceStore();
}

IRaySceneOwner& RaySceneOwner()
{
    return PortSlot<IRaySceneOwner, TNoRaySceneOwner>().Get();
}

void ResetPorts()
{
    // The headless store is emptied after it is installed again, so a test that filled it starts
    // the next run with no lines and no items.
    InstallResourceStore(nullptr);
    HeadlessResourceStore().Clear();
}

} // namespace cx
