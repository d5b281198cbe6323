/*
 * Keeps named files as byte buffers, each held either as the file itself (clnone) or as one zlib
 * stream whose content is a 4-byte little-endian length followed by the file. Items belong to a
 * collection that gives them names unique without regard to ASCII case, and a storage sums its
 * items' sizes. The built-in storages are built once, on first use, from the generated table: rows
 * are grouped by their storage string and their bytes are taken as held. GetStream switches an
 * item to clnone for good, so the span it returns points straight into the item's held bytes. The
 * resource port looks an item up across five fixed storages in turn.
 */
#include "formats/mxStorage.h"
#include "text/AsciiText.h"

#include "formats/StoredItemsData.h"
#include "scene/Ports.h"

#include <zlib.h>

#include <charconv>
#include <cstring>
#include <map>
#include <stdexcept>

namespace cx {

namespace {

// clnone never reaches this from PackLocked, which only compresses when the level is not clnone;
// cldefault and any other value take zlib's default level.
int ZlibLevel(TmxCompressionLevel c)
{
    switch (c) {
    case clfastest:
        return Z_BEST_SPEED;
    case clmax:
        return Z_BEST_COMPRESSION;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}

// Least significant byte first: 0x01020304 is appended as 04 03 02 01.
void PutLE32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Inflates a whole zlib stream; a damaged or truncated stream is an error,
// never a read past the end.
std::vector<uint8_t> Inflate(std::span<const uint8_t> in, const std::string& name)
{
    // The stream is inflated through a 64 KiB buffer, and each round appends what was produced.
    // The loop stops on stream end or on any error code. Input left over after the stream's end is
    // ignored.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK)
        throw std::runtime_error("Stored item \"" + name + "\" can not be unpacked");
    std::vector<uint8_t> out;
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = uInt(in.size());
    int rc = Z_OK;
    uint8_t buf[65536];
    while (rc == Z_OK) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
        // Input used up without a stream end means the stream was cut short, so the loop leaves
        // with a code other than Z_STREAM_END and the item is reported damaged.
        if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    inflateEnd(&zs);
    if (rc != Z_STREAM_END) throw std::runtime_error("Stored item \"" + name + "\" is damaged");
    return out;
}

} // namespace

// std::to_chars ignores the locale, so the separator is always '.'. For example, 12.5 gives
// "12.50%" and 50 gives "50.00%".
std::string FormatRatio(double percent)
{
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, percent, std::chars_format::fixed, 2);
    return std::string(buf, r.ptr) + "%";
}

// ------------------------------------------------------------ TmxStoredItem

TmxStoredItem::TmxStoredItem(TmxStoredItems* collection) : collection_(collection) {}

TmxStoredItem::~TmxStoredItem()
{
    // Runs while the item is still whole, so the handler may read its name and fields.
    if (OnDestroy) OnDestroy(*this);
}

TmxCompressionLevel TmxStoredItem::Compression() const
{
    std::lock_guard<std::mutex> g(lock_);
    return compression_;
}

void TmxStoredItem::SetCompression(TmxCompressionLevel c)
{
    std::lock_guard<std::mutex> g(lock_);
    // If the level is unchanged, nothing is unpacked. Otherwise the bytes are unpacked at the old
    // level before compression_ changes, because UnpackLocked reads compression_ to decide whether
    // to inflate.
    if (c == compression_) return;
    std::vector<uint8_t> file = UnpackLocked();
    compression_ = c;
    PackLocked(file);
}

void TmxStoredItem::SetDisplayName(const std::string& name)
{
    // A new name equal to the current one without regard to case changes nothing, so renaming
    // "Foo" to "FOO" keeps "Foo".
    if (SameTextAscii(name, name_)) return;
    // The item itself is passed as the exception, so it never collides with its own current name.
    if (collection_ && collection_->NameTaken(name, this))
        throw std::runtime_error("Duplicated stored item name");
    name_ = name;
    if (collection_) collection_->Update();
}

int32_t TmxStoredItem::Size() const
{
    std::lock_guard<std::mutex> g(lock_);
    return int32_t(held_.size());
}

std::string TmxStoredItem::Ratio() const
{
    int32_t size = Size();
    // Held size over file size, in percent. For example, 400 held bytes of a 1000-byte file gives
    // "40.00%". A FileSize of 0 gives "100%" rather than a division by zero.
    if (FileSize == 0) return "100%";
    return FormatRatio(double(size) / double(FileSize) * 100.0);
}

std::vector<uint8_t> TmxStoredItem::UnpackLocked() const
{
    // The events see the item; they run under the item's lock, so they must
    // not call back into this item.
    if (OnBeforeSave) OnBeforeSave(const_cast<TmxStoredItem&>(*this));
    std::vector<uint8_t> file;
    // Empty held bytes are returned as an empty file at any level, without inflating.
    if (compression_ != clnone && !held_.empty()) {
        std::vector<uint8_t> content = Inflate(held_, name_);
        // The inflated content must be exactly the 4-byte length plus that many bytes. A 10-byte
        // file inflates to 14 bytes starting 0A 00 00 00, and any other count is damage.
        if (content.size() < 4) throw std::runtime_error("Stored item \"" + name_ + "\" is damaged");
        uint32_t n = GetLE32(content.data());
        if (n != content.size() - 4) throw std::runtime_error("Stored item \"" + name_ + "\" is damaged");
        file.assign(content.begin() + 4, content.end());
    } else {
        file = held_;
    }
    if (OnAfterSave) OnAfterSave(const_cast<TmxStoredItem&>(*this));
    return file;
}

void TmxStoredItem::PackLocked(std::span<const uint8_t> file)
{
    // The old bytes are dropped first. An empty file therefore leaves the item empty and fires
    // neither load event.
    held_.clear();
    if (file.empty()) return;
    if (OnBeforeLoad) OnBeforeLoad(*this);
    if (compression_ != clnone) {
        std::vector<uint8_t> src;
        src.reserve(file.size() + 4);
        PutLE32(src, uint32_t(file.size()));
        src.insert(src.end(), file.begin(), file.end());
        // compressBound gives zlib's worst case for this input, so compress2 cannot run out of
        // room. The buffer is then cut to the size actually written.
        uLongf cap = compressBound(uLong(src.size()));
        held_.resize(cap);
        if (compress2(held_.data(), &cap, src.data(), uLong(src.size()), ZlibLevel(compression_)) != Z_OK)
            throw std::runtime_error("Stored item \"" + name_ + "\" can not be packed");
        held_.resize(cap);
        FileSize = int32_t(file.size());
    } else {
        held_.assign(file.begin(), file.end());
    }
    if (OnAfterLoad) OnAfterLoad(*this);
}

void TmxStoredItem::LoadFromBytes(std::span<const uint8_t> file)
{
    std::lock_guard<std::mutex> g(lock_);
    PackLocked(file);
}

std::vector<uint8_t> TmxStoredItem::SaveToBytes() const
{
    std::lock_guard<std::mutex> g(lock_);
    return UnpackLocked();
}

std::span<const uint8_t> TmxStoredItem::GetStream()
{
    std::lock_guard<std::mutex> g(lock_);
    // Only the first call with a compressed item unpacks it. From then on the level is clnone and
    // later calls just return the held bytes. The span stays valid until something replaces held_.
    if (compression_ != clnone) {
        std::vector<uint8_t> file = UnpackLocked();
        compression_ = clnone;
        PackLocked(file);
    }
    return std::span<const uint8_t>(held_.data(), held_.size());
}

std::vector<uint8_t> TmxStoredItem::HeldBytes() const
{
    std::lock_guard<std::mutex> g(lock_);
    return held_;
}

// The bytes are taken exactly as given, with no unpacking, no check and no events. They must
// already be in the form the level implies.
void TmxStoredItem::SetHeld(TmxCompressionLevel c, std::vector<uint8_t> held, int32_t fileSize)
{
    std::lock_guard<std::mutex> g(lock_);
    compression_ = c;
    held_ = std::move(held);
    FileSize = fileSize;
}

std::vector<uint8_t> TmxStoredItem::WriteStoredItemProperty() const
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<uint8_t> out;
    out.reserve(held_.size() + 4);
    // Three held bytes b0 b1 b2 are written as 03 00 00 00 b0 b1 b2.
    PutLE32(out, uint32_t(held_.size()));
    out.insert(out.end(), held_.begin(), held_.end());
    return out;
}

void TmxStoredItem::ReadStoredItemProperty(std::span<const uint8_t> value)
{
    std::lock_guard<std::mutex> g(lock_);
    // The item is cleared before the checks, so a refused value leaves it empty. Compression and
    // FileSize are not touched.
    held_.clear();
    if (value.size() < 4) throw std::runtime_error("Stored item \"" + name_ + "\" is damaged");
    uint32_t count = GetLE32(value.data());
    // A count larger than the bytes that follow is damage. Bytes beyond the count are ignored.
    if (count > value.size() - 4) throw std::runtime_error("Stored item \"" + name_ + "\" is damaged");
    held_.assign(value.begin() + 4, value.begin() + 4 + count);
}

// ------------------------------------------------------------ TmxStoredItems

bool TmxStoredItems::NameTaken(std::string_view name, const TmxStoredItem* except) const
{
    // Linear scan; `except` lets an item keep or re-take its own name.
    for (const auto& it : items_)
        if (it.get() != except && SameTextAscii(it->Name(), name)) return true;
    return false;
}

void TmxStoredItems::SetItemName(TmxStoredItem& item)
{
    // Takes the lowest free number. With mxStoredItem1 and mxStoredItem3 present, the new item
    // becomes mxStoredItem2.
    for (int n = 1;; ++n) {
        std::string name = "mxStoredItem" + std::to_string(n);
        if (!NameTaken(name, &item)) {
            item.name_ = name;
            return;
        }
    }
}

TmxStoredItem& TmxStoredItems::Add()
{
    // The item is appended before it is named. NameTaken skips the item itself, so its still-empty
    // name cannot block a candidate.
    items_.push_back(std::make_unique<TmxStoredItem>(this));
    TmxStoredItem& item = *items_.back();
    SetItemName(item);
    if (item.OnCreate) item.OnCreate(item);
    Update();
    return item;
}

// ------------------------------------------------------------ TmxStorage

std::string TmxStorage::Version() const
{
    // The high 16 bits form the major part and the low 16 bits the minor part, so 277 gives
    // "0.277".
    const uint32_t v = 277;
    return std::to_string(v >> 16) + "." + std::to_string(v & 0xFFFF);
}

int32_t TmxStorage::OriginalSize() const
{
    // Summed in 64 bits and narrowed to 32 bits on return.
    int64_t sum = 0;
    for (int i = 0; i < StoredItems.Count(); ++i)
        sum += StoredItems[i].FileSize;
    return int32_t(sum);
}

int32_t TmxStorage::Size() const
{
    int64_t sum = 0;
    for (int i = 0; i < StoredItems.Count(); ++i)
        sum += StoredItems[i].Size();
    return int32_t(sum);
}

std::string TmxStorage::Ratio() const
{
    int32_t orig = OriginalSize();
    if (orig == 0) return "100%";
    return FormatRatio(double(Size()) / double(orig) * 100.0);
}

TmxStoredItem* TmxStorage::FindItem(std::string_view name)
{
    for (int i = 0; i < StoredItems.Count(); ++i)
        if (SameTextAscii(StoredItems[i].Name(), name)) return &StoredItems[i];
    return nullptr;
}

// ------------------------------------------------------------ built-in items

namespace {

struct BuiltIns
{
    // std::less<> lets find take a string_view without building a std::string.
    std::map<std::string, std::unique_ptr<TmxStorage>, std::less<>> storages;

    BuiltIns()
    {
        // Each table row becomes an item of the storage named by its Storage field. Two rows of
        // one storage whose names match without regard to case would make SetDisplayName throw,
        // and the construction would fail with it.
        for (size_t i = 0; i < StoredItemDataCount; ++i) {
            const TStoredItemData& d = StoredItemData[i];
            auto& slot = storages[d.Storage];
            if (!slot) slot = std::make_unique<TmxStorage>();
            TmxStoredItem& item = slot->StoredItems.Add();
            item.SetDisplayName(d.Name);
            item.FileName = d.FileName;
            item.SetHeld(TmxCompressionLevel(d.Compression),
                         std::vector<uint8_t>(d.Held, d.Held + d.HeldSize), int32_t(d.FileSize));
        }
    }
};

BuiltIns& TheBuiltIns()
{
    static BuiltIns b; // thread-safe first use
    return b;
}

} // namespace

TmxStorage& BuiltInStorage(std::string_view storage)
{
    auto& m = TheBuiltIns().storages;
    auto it = m.find(storage);
    // Any storage not present in the table is an error, not an empty storage.
    if (it == m.end()) throw std::runtime_error("No stored items named " + std::string(storage));
    return *it->second;
}

std::span<const uint8_t> StoredItemBytes(std::string_view storage, std::string_view name)
{
    TmxStoredItem* item = BuiltInStorage(storage).FindItem(name);
    if (!item) throw std::runtime_error("No stored item named " + std::string(name));
    // The first request for an item unpacks it for good, and later ones return the same bytes.
    return item->GetStream();
}

std::vector<std::string> SplitTextLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // For example, "a\r\nb\n\nc" gives "a", "b", "", "c". Empty text gives no lines.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            lines.emplace_back(text.substr(start, i - start));
            // A CR followed by LF is one line break, not two.
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::string ResourceLine(int n)
{
    if (n < 0) return {};
    // The whole item is split again on every call; a negative index returns before any lookup.
    std::span<const uint8_t> bytes = StoredItemBytes("frmMain.mx", "mx2");
    std::vector<std::string> lines =
        SplitTextLines(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (size_t(n) >= lines.size()) return {};
    return lines[size_t(n)];
}

namespace {

class TBuiltInResourceStore : public IResourceStore
{
  public:
    std::string ResourceLine(int32_t n) override { return ::cx::ResourceLine(n); }

    std::optional<std::vector<uint8_t>> FindItem(const std::string& name) override
    {
        // Storages are searched in this order, and the first one holding the name wins. The bytes
        // are copied, so the caller owns its result.
        for (const char* storage : {"frmMain.mx", "frmMain.mxIcn", "frmColor.mxStorage1",
                                    "frmStandardMaterial.mxStorage1", "frmSunSky.mx"}) {
            if (TmxStoredItem* item = BuiltInStorage(storage).FindItem(name)) {
                auto bytes = item->GetStream();
                return std::vector<uint8_t>(bytes.begin(), bytes.end());
            }
        }
        return std::nullopt;
    }
};

} // namespace

IResourceStore& BuiltInResourceStore()
{
    // One instance for the program, built on first call.
    static TBuiltInResourceStore store;
    return store;
}

} // namespace cx
