// Stored items: named files kept inside the program, held either as they are
// or zlib-compressed, handed out by name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cx {

enum TmxCompressionLevel : int32_t { clnone = 0, clfastest = 1, cldefault = 2, clmax = 3 };

class IResourceStore;
class TmxStorage;
class TmxStoredItems;

class TmxStoredItem
{
  public:
    using Event = std::function<void(TmxStoredItem&)>;

    explicit TmxStoredItem(TmxStoredItems* collection);
    ~TmxStoredItem();
    TmxStoredItem(const TmxStoredItem&) = delete;
    TmxStoredItem& operator=(const TmxStoredItem&) = delete;

    TmxCompressionLevel Compression() const;
    // Repacks the held bytes at the new level (unpacking them first).
    void SetCompression(TmxCompressionLevel c);

    const std::string& Name() const { return name_; }
    // Throws "Duplicated stored item name" when another item of the
    // collection has the name (compared without regard to case).
    void SetDisplayName(const std::string& name);

    int32_t Tag = 0;
    std::string FileName;
    int32_t FileSize = 0;

    int32_t Size() const;      // bytes as held
    std::string Ratio() const; // Size / FileSize as "%f%%"

    // Packs a file's bytes into the item at its compression level.
    void LoadFromBytes(std::span<const uint8_t> file);
    // The file's bytes, unpacked from the held bytes.
    std::vector<uint8_t> SaveToBytes() const;

    // Converts the item to clnone for good (unpacking it the first time) and
    // returns its bytes. Safe to call from several threads: the bytes stay
    // valid and unchanged while nothing sets the compression again.
    std::span<const uint8_t> GetStream();

    // Held bytes as they are, and setting them as a loaded layout does.
    std::vector<uint8_t> HeldBytes() const;
    void SetHeld(TmxCompressionLevel c, std::vector<uint8_t> held, int32_t fileSize);

    // The "StoredItem" property value of a layout: 32-bit count + held bytes.
    std::vector<uint8_t> WriteStoredItemProperty() const;
    void ReadStoredItemProperty(std::span<const uint8_t> value);

    Event OnCreate, OnDestroy, OnBeforeLoad, OnAfterLoad, OnBeforeSave, OnAfterSave;

    TmxStoredItems* Collection() const { return collection_; }

  private:
    friend class TmxStoredItems;
    std::vector<uint8_t> UnpackLocked() const;
    void PackLocked(std::span<const uint8_t> file);

    TmxStoredItems* collection_;
    std::string name_;
    TmxCompressionLevel compression_ = cldefault;
    std::vector<uint8_t> held_;
    mutable std::mutex lock_;
};

class TmxStoredItems
{
  public:
    explicit TmxStoredItems(TmxStorage* owner) : owner_(owner) {}

    TmxStorage* GetOwner() const { return owner_; }
    // A new item named "mxStoredItem%d" with the first free number.
    TmxStoredItem& Add();
    int Count() const { return int(items_.size()); }
    TmxStoredItem& operator[](int i) { return *items_.at(size_t(i)); }
    const TmxStoredItem& operator[](int i) const { return *items_.at(size_t(i)); }
    void Update() {}

    // Whether another item than `except` has the name (ASCII case ignored).
    bool NameTaken(std::string_view name, const TmxStoredItem* except) const;

  private:
    void SetItemName(TmxStoredItem& item);
    TmxStorage* owner_;
    std::vector<std::unique_ptr<TmxStoredItem>> items_;
};

class TmxStorage
{
  public:
    TmxStorage() : StoredItems(this) {}
    TmxStorage(const TmxStorage&) = delete;
    TmxStorage& operator=(const TmxStorage&) = delete;

    TmxStoredItems StoredItems;

    std::string Version() const;  // "0.277"
    int32_t OriginalSize() const; // sum of FileSize
    int32_t Size() const;         // sum of Size
    std::string Ratio() const;

    // The first item whose name equals `name` without regard to case.
    TmxStoredItem* FindItem(std::string_view name);
};

// The storages built into the program, by form and component name:
// "frmMain.mx", "frmMain.mxIcn", "frmColor.mxStorage1",
// "frmStandardMaterial.mxStorage1", "frmSunSky.mx". Throws for another name.
TmxStorage& BuiltInStorage(std::string_view storage);

// The file bytes of a built-in item ("frmMain.mx", "mxhdr"), unpacked once.
std::span<const uint8_t> StoredItemBytes(std::string_view storage, std::string_view name);

// Line n (from 0) of the stored text "Resource.txt"; empty when out of range.
std::string ResourceLine(int n);

// The built-in storages behind the scene's resource port: every program
// mode installs it, so a model load finds the default environment map
// (InstallResourceStore, scene/Ports.h).
IResourceStore& BuiltInResourceStore();

// Splits a text into lines at CR LF, LF or CR; a final line break adds no line.
std::vector<std::string> SplitTextLines(std::string_view text);

// "%f" of Pascal: fixed with two decimals, '.' as the separator.
std::string FormatRatio(double percent);

} // namespace cx
