#include "store/Registry.h"
#include "text/AsciiText.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <mutex>
#include <optional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "store/AtomicFile.h"
#include "text/Decimal.h"
#include "text/Lines.h"
#include "text/ValueText.h"

namespace cx {

TSettingsRegistry SettingsRegistry;

void RegistryUtilsInit() {}
void RegistryUtilsFinal() {}

namespace {
std::atomic<bool> gConvertText{true};
std::atomic<bool> gReadsOnly{false};
} // namespace

void SetRegistryTextConversion(bool convert)
{
    gConvertText = convert;
}

void SetRegistryReadsOnly(bool readsOnly)
{
    gReadsOnly = readsOnly;
}

namespace {

constexpr const char* kFileName = "Candelorix4.reg";
constexpr const char* kHeader = "Candelorix registry 1";
constexpr size_t kMaxFileSize = 64u << 20; // a settings file is small; refuse a bogus one
// No line the programs write comes near this (a value of raw bytes of tens
// of kilobytes): a longer one is damage, and costs only itself.
constexpr size_t kMaxLineLength = 256u << 10;
// A key's path is stored once per key and every parent key is made with it,
// so one deep key of n components costs about n * n / 2 bytes: a key deeper
// or longer than any the programs write is refused (read: skipped).
constexpr size_t kMaxKeyDepth = 32;
constexpr size_t kMaxKeyPathLength = 1024;

enum TRegType : int32_t { rtNone = 0, rtString = 1, rtDWord = 2, rtBinary = 3 };

struct TValue
{
    std::string name;
    TRegType type = rtString;
    std::string data; // text or raw bytes
    uint32_t dword = 0;
    // A line the store cannot read, kept as it stands (with its name, when
    // that could be read) until the user sets a value of that name: what
    // another program or the user wrote is never lost by being misread.
    std::optional<std::string> line;
};

struct TKey
{
    std::string path; // components joined by '\', no leading '\'; "" is the root
    std::vector<TValue> values;
    // A key line the store cannot open (its bracket not closed): kept as it
    // stands with the lines under it, and never found by a path.
    std::optional<std::string> header;
    // A key longer or deeper than any the programs make (damage, or a file
    // made to cost a reader quadratic time): left out of the store with the
    // lines under it.
    bool dropped = false;
};

// "\a\\b\" -> "a\b"
std::string NormalizePath(std::string_view path)
{
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('\\', i);
        if (j == std::string_view::npos) j = path.size();
        if (j > i) {
            if (!out.empty()) out += '\\';
            out.append(path.substr(i, j - i));
        }
        i = j + 1;
    }
    return out;
}

// A normalised key path within the caps.
bool KeyPathFits(std::string_view path)
{
    if (path.size() > kMaxKeyPathLength) return false;
    size_t depth = path.empty() ? 0 : 1;
    for (char c : path)
        if (c == '\\' && ++depth > kMaxKeyDepth) return false;
    return depth <= kMaxKeyDepth;
}

struct TStore
{
    std::vector<std::string> preamble; // lines before the first key, kept as they stand
    std::vector<TKey> keys;
    bool changed = false;
    std::vector<std::string> damaged; // the starts of the lines that could not be read, with why
    bool cleaned = false;             // a line was left out that a write should drop

    TKey* Find(const std::string& path)
    {
        for (auto& k : keys)
            if (!k.header && SameTextAscii(k.path, path)) return &k;
        return nullptr;
    }

    // Opens the key, creating it and its parents when missing.
    TKey& Open(const std::string& path)
    {
        if (TKey* k = Find(path)) return *k;
        if (!KeyPathFits(path)) throw ERegistryError("Registry key is too long or too deep");
        if (!path.empty()) {
            size_t slash = path.rfind('\\');
            Open(slash == std::string::npos ? std::string() : path.substr(0, slash));
        }
        changed = true;
        keys.push_back(TKey{path, {}, std::nullopt});
        return keys.back();
    }

    bool IsChild(const std::string& parent, const TKey& key) const
    {
        if (key.header) return false;
        const std::string& path = key.path;
        if (parent.empty()) return !path.empty() && path.find('\\') == std::string::npos;
        return path.size() > parent.size() + 1 && path[parent.size()] == '\\' &&
               SameTextAscii(std::string_view(path).substr(0, parent.size()), parent) &&
               path.find('\\', parent.size() + 1) == std::string::npos;
    }

    std::vector<std::string> SubKeyNames(const std::string& path) const
    {
        std::vector<std::string> names;
        for (const auto& k : keys)
            if (IsChild(path, k)) names.push_back(k.path.substr(path.empty() ? 0 : path.size() + 1));
        return names;
    }

    // Deletes a key that has no sub-keys (as the registry does).
    bool DeleteKey(const std::string& path)
    {
        if (path.empty()) return false;
        for (size_t i = 0; i < keys.size(); ++i) {
            if (!keys[i].header && SameTextAscii(keys[i].path, path)) {
                if (!SubKeyNames(keys[i].path).empty()) return false;
                keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
                changed = true;
                return true;
            }
        }
        return false;
    }
};

// The first value of that name the store can read.
TValue* FindValue(TKey& key, std::string_view name)
{
    for (auto& v : key.values)
        if (!v.line && SameTextAscii(v.name, name)) return &v;
    return nullptr;
}

// Whether any line of that name is there, read or not.
bool HasLineNamed(const TKey& key, std::string_view name)
{
    for (const auto& v : key.values)
        if (!v.name.empty() && SameTextAscii(v.name, name)) return true;
    return false;
}

// A value set by a program: it takes the place of the first line of that
// name, and every other line of that name (given again, or unreadable) goes.
void SetValue(TStore& store, TKey& key, const std::string& name, TRegType type, std::string data,
              uint32_t dword)
{
    TValue* v = nullptr;
    for (size_t i = 0; i < key.values.size();) {
        if (key.values[i].name.empty() || !SameTextAscii(key.values[i].name, name)) {
            ++i;
        } else if (!v) {
            v = &key.values[i++];
        } else {
            key.values.erase(key.values.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (!v) {
        key.values.push_back(TValue{name, type, {}, 0, std::nullopt});
        v = &key.values.back();
    }
    v->type = type;
    v->data = std::move(data);
    v->dword = dword;
    v->line.reset();
    store.changed = true;
}

bool DeleteValue(TStore& store, TKey& key, std::string_view name)
{
    bool deleted = false;
    for (size_t i = 0; i < key.values.size();) {
        if (!key.values[i].name.empty() && SameTextAscii(key.values[i].name, name)) {
            key.values.erase(key.values.begin() + static_cast<std::ptrdiff_t>(i));
            store.changed = true;
            deleted = true;
        } else {
            ++i;
        }
    }
    return deleted;
}

// --- value paths --------------------------------------------------------------------------

struct TSplitName
{
    std::string subKey; // "" or "\" + path
    std::string value;
};

TSplitName RegSplitValuePath(const std::string& name)
{
    size_t slash = name.rfind('\\');
    if (slash == std::string::npos) return {std::string(), name};
    return {"\\" + name.substr(0, slash), name.substr(slash + 1)};
}

// The key that the settings key joined with subKey names. Each leading ".."
// component climbs one key; climbing past the root leaves the root. A ".."
// further in, or a name that only begins with "..", is an ordinary name.
std::string SettingsKeyFor(std::string subKey)
{
    std::string base = SettingsKeyPath;
    while (subKey.size() >= 3 && subKey.compare(0, 3, "\\..") == 0 &&
           (subKey.size() == 3 || subKey[3] == '\\')) {
        subKey.erase(0, 3);
        size_t slash = base.rfind('\\');
        if (slash != std::string::npos) base.erase(slash);
    }
    return NormalizePath(base + subKey);
}

// --- the file ------------------------------------------------------------------------------------

// Reads a quoted, escaped text starting at s[i] == '"'; i ends past the closing quote.
std::optional<std::string> Unquote(std::string_view s, size_t& i)
{
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    std::string out;
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= s.size()) return std::nullopt;
        switch (s[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 'x': {
            if (i + 2 >= s.size()) return std::nullopt;
            int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            out += s[i];
            break;
        }
    }
    return std::nullopt;
}

std::string EncodeKeyPath(std::string_view path)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f || c == '%' || c == '[' || c == ']') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string DecodeKeyPath(std::string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 && HexDigitValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// A value as the file holds it after its name: "dword:0000000c", "\"text\"",
// "hex:00,01".
std::string ValueText(const TValue& v)
{
    static const char hex[] = "0123456789abcdef";
    std::string out;
    switch (v.type) {
    case rtString:
        return '"' + EscapedText(v.data) + '"';
    case rtDWord:
        out = "dword:";
        for (int shift = 28; shift >= 0; shift -= 4)
            out += hex[(v.dword >> shift) & 15];
        return out;
    default:
        out = "hex:";
        for (size_t i = 0; i < v.data.size(); ++i) {
            if (i) out += ',';
            unsigned char c = static_cast<unsigned char>(v.data[i]);
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out;
    }
}

std::string Serialize(const TStore& store)
{
    std::string out = kHeader;
    out += '\n';
    for (const std::string& line : store.preamble)
        out += line + '\n';
    for (const auto& k : store.keys) {
        if (k.dropped) continue;
        out += "\n" + (k.header ? *k.header : "[" + EncodeKeyPath(k.path) + "]") + "\n";
        for (const auto& v : k.values) {
            if (v.line) {
                out += *v.line + '\n';
                continue;
            }
            const size_t start = out.size();
            out += '"' + EscapedText(v.name) + "\"=" + ValueText(v);
            // a value the reader would leave out is refused here instead
            if (out.size() - start > kMaxLineLength)
                throw ERegistryError("The value \"" + QuotedStart(v.name) +
                                     "\" is too long for the settings");
            out += '\n';
        }
    }
    return out;
}

// One line of the store (its break taken off). A line that cannot be read
// costs only its own value: it is told, and kept as it stands.
void ParseLine(TStore& store, TKey*& current, std::string_view line)
{
    if (line.empty()) return;
    auto told = [&](const char* why) { store.damaged.push_back(QuotedStart(line) + " (" + why + ")"); };
    auto keep = [&](std::string name) {
        TValue kept;
        kept.name = std::move(name);
        kept.line = std::string(line);
        if (current)
            current->values.push_back(std::move(kept));
        else
            store.preamble.emplace_back(line);
    };
    // a key line that cannot be opened keeps its lines under it, unread
    auto keptSection = [&](const char* why, bool dropped) {
        told(why);
        TKey section;
        section.header = std::string(line);
        section.dropped = dropped;
        store.keys.push_back(std::move(section));
        current = &store.keys.back();
    };
    if (line.front() == '[') {
        size_t close = line.rfind(']');
        if (close == std::string_view::npos || close == 0) {
            keptSection("a key line without its closing bracket; the values under it are not read", false);
            return;
        }
        const std::string path = NormalizePath(DecodeKeyPath(line.substr(1, close - 1)));
        if (!KeyPathFits(path)) {
            keptSection(
                "a key longer or deeper than the store opens; it is left out with the values under it", true);
            return;
        }
        current = &store.Open(path);
        return;
    }
    if (!current) {
        if (line == kHeader && store.preamble.empty()) return;
        told("outside any key");
        keep({});
        return;
    }
    if (current->header) {
        keep({}); // told with its key line
        return;
    }
    size_t i = 0;
    auto name = line.front() == '"' ? Unquote(line, i) : std::nullopt;
    if (!name || i >= line.size() || line[i] != '=') {
        told("not a value's line");
        keep({});
        return;
    }
    std::string_view rest = line.substr(i + 1);
    TValue value;
    value.name = *name;
    auto bad = [&] {
        told("a value of no form the store reads");
        keep(*name);
    };
    if (!rest.empty() && rest.front() == '"') {
        size_t j = 0;
        auto data = Unquote(rest, j);
        if (!data || j != rest.size()) return bad();
        value.type = rtString;
        value.data = std::move(*data);
    } else if (rest.substr(0, 6) == "dword:") {
        std::string_view digits = rest.substr(6);
        if (digits.empty() || digits.size() > 8) return bad();
        uint32_t d = 0;
        for (char c : digits) {
            int h = HexDigitValue(c);
            if (h < 0) return bad();
            d = d * 16 + static_cast<uint32_t>(h);
        }
        value.type = rtDWord;
        value.dword = d;
    } else if (rest.substr(0, 4) == "hex:") {
        std::string_view bytes = rest.substr(4);
        std::string data;
        for (size_t k = 0; k < bytes.size(); k += 3) {
            if (k + 1 >= bytes.size() || HexDigitValue(bytes[k]) < 0 || HexDigitValue(bytes[k + 1]) < 0 ||
                (k + 2 < bytes.size() && bytes[k + 2] != ','))
                return bad();
            data += static_cast<char>(HexDigitValue(bytes[k]) * 16 + HexDigitValue(bytes[k + 1]));
        }
        value.type = rtBinary;
        value.data = std::move(data);
    } else {
        return bad();
    }
    // a name given twice in a key stays as it is: a read takes the first
    // line of the name that it can take, and tells the others
    current->values.push_back(std::move(value));
}

// Lines that cannot be read are kept as they stand: a damaged file loses
// nothing by being read. A line longer than any the programs write is not
// read at all (told by its start), and the store is written again without it.
TStore Parse(std::string_view text)
{
    TStore store;
    TKey* current = nullptr;
    ForEachTextLine(
        text, kMaxLineLength, [&](std::string_view line) { ParseLine(store, current, line); },
        [&](std::string_view line) {
            store.damaged.push_back(QuotedStart(line) + " (a line of " + std::to_string(line.size()) +
                                    " bytes)");
            store.cleaned = true;
        });
    store.changed = false;
    return store;
}

std::string ConfigDir()
{
    if (const char* dir = std::getenv("CANDELORIX_CONFIG_DIR"); dir && *dir) return dir;
    std::string base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::string(home) + "/.config";
    else
        throw ERegistryError("Cannot find the settings folder: neither XDG_CONFIG_HOME nor HOME is set");
    return base + "/Tarnwell Labs";
}

void MakeDirs(const std::string& dir)
{
    // private new folders
    if (!FsMakeFolders(dir, 0700))
        throw ERegistryError("Cannot create the settings folder \"" + dir + "\": " + std::strerror(errno));
}

class TFileLock
{
  public:
    explicit TFileLock(const std::string& path)
    {
        // A link planted at the lock's name is refused, never followed: made
        // through it, the lock would be an empty file wherever it points.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            const int e = errno;
            throw ERegistryError("Cannot open the settings lock \"" + path + "\": " +
                                 (e == ELOOP ? std::string("it is a symbolic link") : std::strerror(e)));
        }
        struct stat st
        {
        };
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd_);
            throw ERegistryError("Cannot open the settings lock \"" + path + "\": it is not a plain file");
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                int e = errno;
                ::close(fd_);
                throw ERegistryError("Cannot lock the settings \"" + path + "\": " + std::strerror(e));
            }
        }
    }
    ~TFileLock()
    {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
    TFileLock(const TFileLock&) = delete;
    TFileLock& operator=(const TFileLock&) = delete;

  private:
    int fd_ = -1;
};

TStore LoadStore(const std::string& path)
{
    // through the door: a file the run reads, which only the store's own
    // save replaces
    std::string why;
    int fd;
    {
        const TReadingAs reading("the settings store", TReadingAs::TAlways{});
        fd = FsOpenForReading(path, why);
    }
    if (fd < 0) {
        if (errno == ENOENT) return TStore{};
        throw ERegistryError("Cannot read the settings \"" + path + "\": " + why);
    }
    std::string text;
    struct stat st;
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
        ::close(fd);
        throw ERegistryError("The settings file \"" + path + "\" is too large");
    }
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int e = errno;
            ::close(fd);
            throw ERegistryError("Cannot read the settings \"" + path + "\": " + std::strerror(e));
        }
        if (n == 0) break;
        text.append(buf, static_cast<size_t>(n));
        if (text.size() > kMaxFileSize) {
            ::close(fd);
            throw ERegistryError("The settings file \"" + path + "\" is too large");
        }
    }
    ::close(fd);
    return Parse(text);
}

void SaveStore(const std::string& path, const TStore& store)
{
    try {
        // private to the user, as the folder it lives in; the store it read
        // it replaces, nothing else the run reads
        const TMayReplace own("the settings store");
        WriteFileAtomic(path, Serialize(store), true, 0600);
    } catch (const EFileWriteError& e) {
        throw ERegistryError(e.what());
    }
}

// What could not be read, told once in a run: the lines of the store and
// the values of a type they cannot be taken as. What was told is kept by
// the store's file with it, so a store of another folder (a test's own)
// tells its own lines.
struct TProblems
{
    std::mutex lock;
    std::vector<std::string> pending;
    std::set<std::pair<std::string, std::string>> told;
};

TProblems& Problems()
{
    static TProblems problems;
    return problems;
}

void NoteProblem(const std::string& text)
{
    std::string store;
    try {
        store = ConfigDir();
    } catch (const ERegistryError&) {
    }
    TProblems& p = Problems();
    std::lock_guard guard(p.lock);
    if (p.told.emplace(store, text).second) p.pending.push_back(text);
}

// One whole operation: lock, read, change, write when changed, unlock.
template <class F> auto Transact(F&& change)
{
    std::lock_guard guard(SettingsRegistry.Mutex());
    const std::string dir = ConfigDir();
    MakeDirs(dir);
    const std::string path = dir + "/" + kFileName;
    TFileLock lock(path + ".lock");
    TStore store = LoadStore(path);
    for (const std::string& line : store.damaged)
        NoteProblem(line);
    auto result = change(store);
    // a program that only reads keeps the store as it is, whatever it did
    if (gReadsOnly.load()) return result;
    if (store.changed) {
        SaveStore(path, store);
    } else if (store.cleaned) {
        try {
            SaveStore(path, store); // without the line left out; tried again next time
        } catch (const ERegistryError&) {
        }
    }
    return result;
}

// Reads never throw: a store that cannot be used gives the default.
template <class T, class F> T ReadOrDefault(T defaultValue, F&& read)
{
    try {
        return Transact(std::forward<F>(read));
    } catch (const std::exception&) {
        return defaultValue;
    }
}

std::string DoubleBytes(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    std::string data(8, '\0');
    for (int i = 0; i < 8; ++i)
        data[static_cast<size_t>(i)] = static_cast<char>((bits >> (8 * i)) & 0xff);
    return data;
}

// Opens the key of a value name; returns the key and the plain value name.
std::pair<TKey*, std::string> OpenFor(TStore& store, const std::string& name)
{
    TSplitName split = RegSplitValuePath(name);
    return {&store.Open(SettingsKeyFor(split.subKey)), split.value};
}

bool RemoveValueIn(TStore& store, const std::string& name)
{
    auto [key, value] = OpenFor(store, name);
    std::string keyPath = key->path;
    DeleteValue(store, *key, value);
    std::string child = keyPath.empty() ? NormalizePath(value) : keyPath + "\\" + NormalizePath(value);
    if (NormalizePath(value).empty()) return false;
    return store.DeleteKey(child);
}

bool DeleteTreeIn(TStore& store, const std::string& path)
{
    std::string keyPath = store.Open(SettingsKeyFor("\\" + path)).path;
    for (const std::string& sub : store.SubKeyNames(keyPath))
        DeleteTreeIn(store, path + "\\" + sub);
    if (TKey* key = store.Find(keyPath); key && !key->values.empty()) {
        key->values.clear();
        store.changed = true;
    }
    return RemoveValueIn(store, path);
}

} // namespace

std::string RegistryFilePath()
{
    return ConfigDir() + "/" + kFileName;
}

// --- reads ------------------------------------------------------------------------------------------

namespace {

// A stored value as the user is told it: the name it is read by and the
// value as the file holds it.
std::string StoredLine(const std::string& name, const TValue& v)
{
    return "\"" + QuotedStart(name) + "\"=" + QuotedStart(ValueText(v));
}

const char* KindOf(TRegType type)
{
    switch (type) {
    case rtString:
        return "text";
    case rtDWord:
        return "a whole number";
    default:
        return "raw bytes";
    }
}

// The one rule of a typed read. The values of the name are taken in the
// order they stand: the first one `take` accepts is the value, every one
// refused before it is told with why, and every one after it is told as
// given already; none accepted gives the default. Nothing stored is ever
// changed by a read: a refused value stays as it is until the user sets
// that value, and is told again by the next program that reads it. Only a
// value that is not there at all gets its default stored (not by a program
// that only reads, SetRegistryReadsOnly).
template <class T, class Take>
T ReadTyped(const std::string& name, T defaultValue, TRegType storedType, const std::string& storedData,
            uint32_t storedDword, Take&& take)
{
    return ReadOrDefault(defaultValue, [&](TStore& store) {
        const TSplitName split = RegSplitValuePath(name);
        const std::string keyPath = SettingsKeyFor(split.subKey);
        TKey* key = store.Find(keyPath);
        if (!key || !HasLineNamed(*key, split.value)) {
            if (!gReadsOnly.load()) {
                TKey& made = store.Open(keyPath);
                SetValue(store, made, split.value, storedType, storedData, storedDword);
            }
            return defaultValue;
        }
        std::optional<T> result;
        for (const TValue& v : key->values) {
            if (v.line || !SameTextAscii(v.name, split.value)) continue; // unreadable: told already
            if (result) {
                NoteProblem(StoredLine(name, v) + " (given already)");
                continue;
            }
            std::string why;
            result = take(v, why);
            if (!result) NoteProblem(StoredLine(name, v) + " (" + why + ")");
        }
        return result.value_or(defaultValue);
    });
}

template <class T> std::optional<T> WrongKind(const TValue& v, const char* wanted, std::string& why)
{
    why = std::string("stored as ") + KindOf(v.type) + ", not as " + wanted;
    return std::nullopt;
}

} // namespace

std::string RegReadString(const std::string& name, const std::string& defaultValue)
{
    return ReadTyped<std::string>(name, defaultValue, rtString, defaultValue, 0,
                                  [](const TValue& v, std::string& why) -> std::optional<std::string> {
                                      if (v.type == rtString) return v.data;
                                      return WrongKind<std::string>(v, "text", why);
                                  });
}

int32_t RegReadInteger(const std::string& name, int32_t defaultValue, int32_t min, int32_t max)
{
    return ReadTyped<int32_t>(name, defaultValue, rtDWord, {}, static_cast<uint32_t>(defaultValue),
                              [&](const TValue& v, std::string& why) -> std::optional<int32_t> {
                                  std::optional<int32_t> n;
                                  if (v.type == rtDWord)
                                      n = static_cast<int32_t>(v.dword);
                                  else if (v.type == rtString && gConvertText.load())
                                      // text of an older version (or by hand), by the one grammar
                                      // of a setting's text: a settings file's line of the same
                                      // text gets the same verdict
                                      n = WholeText(v.data, why);
                                  else
                                      return WrongKind<int32_t>(v, "a whole number", why);
                                  if (n && (*n < min || *n > max)) {
                                      why = "outside " + std::to_string(min) + " to " + std::to_string(max);
                                      return std::nullopt;
                                  }
                                  return n;
                              });
}

int32_t RegReadInteger(const std::string& name, int32_t defaultValue)
{
    return RegReadInteger(name, defaultValue, std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max());
}

bool RegReadBool(const std::string& name, bool defaultValue)
{
    return ReadTyped<bool>(name, defaultValue, rtDWord, {}, defaultValue ? 1u : 0u,
                           [](const TValue& v, std::string& why) -> std::optional<bool> {
                               if (v.type == rtDWord) return v.dword != 0;
                               if (v.type == rtString && gConvertText.load()) return TruthText(v.data, why);
                               return WrongKind<bool>(v, "a truth value", why);
                           });
}

double RegReadFloat(const std::string& name, double defaultValue)
{
    return RegReadFloat(name, defaultValue, -std::numeric_limits<double>::infinity(),
                        std::numeric_limits<double>::infinity());
}

double RegReadFloat(const std::string& name, double defaultValue, double min, double max)
{
    return ReadTyped<double>(
        name, defaultValue, rtBinary, DoubleBytes(defaultValue), 0,
        [&](const TValue& v, std::string& why) -> std::optional<double> {
            double d = 0;
            if (v.type == rtString && gConvertText.load()) {
                // text of an older version (or by hand)
                const std::optional<float> text = SingleText(v.data, why);
                if (!text) return std::nullopt;
                d = *text;
            } else if (v.type == rtBinary && v.data.size() == 8) {
                uint64_t bits = 0;
                for (int i = 7; i >= 0; --i)
                    bits = (bits << 8) | static_cast<unsigned char>(v.data[static_cast<size_t>(i)]);
                std::memcpy(&d, &bits, sizeof d);
            } else if (v.type == rtBinary) {
                why = std::to_string(v.data.size()) + " raw bytes, not the 8 of a number";
                return std::nullopt;
            } else {
                return WrongKind<double>(v, "a number", why);
            }
            if (std::isnan(d)) {
                why = "not a number";
                return std::nullopt;
            }
            if (!std::isfinite(d)) {
                why = "beyond any number it can hold";
                return std::nullopt;
            }
            if (d < min || d > max) {
                why = "outside " + FloatToText(float(min)) + " to " + FloatToText(float(max));
                return std::nullopt;
            }
            return d;
        });
}

// --- writes ------------------------------------------------------------------------------------------

void RegWriteString(const std::string& name, const std::string& value)
{
    Transact([&](TStore& store) {
        auto [key, valueName] = OpenFor(store, name);
        SetValue(store, *key, valueName, rtString, value, 0);
        return 0;
    });
}

void RegWriteInteger(const std::string& name, int32_t value)
{
    Transact([&](TStore& store) {
        auto [key, valueName] = OpenFor(store, name);
        SetValue(store, *key, valueName, rtDWord, {}, static_cast<uint32_t>(value));
        return 0;
    });
}

void RegWriteBool(const std::string& name, bool value)
{
    Transact([&](TStore& store) {
        auto [key, valueName] = OpenFor(store, name);
        SetValue(store, *key, valueName, rtDWord, {}, value ? 1u : 0u);
        return 0;
    });
}

void RegWriteFloat(const std::string& name, float value)
{
    Transact([&](TStore& store) {
        auto [key, valueName] = OpenFor(store, name);
        SetValue(store, *key, valueName, rtBinary, DoubleBytes(static_cast<double>(value)), 0);
        return 0;
    });
}

bool RegRemoveValue(const std::string& name)
{
    return Transact([&](TStore& store) { return RemoveValueIn(store, name); });
}

bool RegDeleteKeyTree(const std::string& path)
{
    return Transact([&](TStore& store) { return DeleteTreeIn(store, path); });
}

std::vector<std::string> TakeSettingsStoreProblems()
{
    TProblems& p = Problems();
    std::lock_guard guard(p.lock);
    std::vector<std::string> pending;
    pending.swap(p.pending);
    return pending;
}

std::string SettingsStoreProblemsText(const std::vector<std::string>& problems, const std::string& between)
{
    if (problems.empty()) return {};
    std::string store;
    try {
        store = " \"" + RegistryFilePath() + "\"";
    } catch (const std::exception&) {
    }
    std::string text = "These lines of the settings store" + store +
                       " could not be taken; their settings keep their defaults, and the lines stay as they "
                       "are until the settings are changed:";
    for (const std::string& line : problems)
        text += between + line;
    return text;
}

void ResetSettingsStoreProblems()
{
    TProblems& p = Problems();
    std::lock_guard guard(p.lock);
    p.pending.clear();
    p.told.clear();
}

std::vector<std::string> RegValueNames(const std::string& path)
{
    return ReadOrDefault(std::vector<std::string>{}, [&](TStore& store) {
        std::vector<std::string> names;
        if (TKey* key = store.Find(SettingsKeyFor(path.empty() ? std::string() : "\\" + path)))
            for (auto& v : key->values)
                if (!v.line && FindValue(*key, v.name) == &v) names.push_back(v.name);
        return names;
    });
}

std::vector<std::string> RegSubKeyNames(const std::string& path)
{
    return ReadOrDefault(std::vector<std::string>{}, [&](TStore& store) {
        std::string keyPath = SettingsKeyFor(path.empty() ? std::string() : "\\" + path);
        if (!store.Find(keyPath)) return std::vector<std::string>{};
        return store.SubKeyNames(keyPath);
    });
}

// --- batches ---------------------------------------------------------------------------------------

namespace {
enum TBatchOp : int32_t { boDeleteTree, boString, boDWord, boFloat };
}

void TRegistryBatch::DeleteKeyTree(const std::string& path)
{
    ops_.push_back({boDeleteTree, path, {}, 0});
}
void TRegistryBatch::WriteString(const std::string& name, const std::string& value)
{
    ops_.push_back({boString, name, value, 0});
}
void TRegistryBatch::WriteInteger(const std::string& name, int32_t value)
{
    ops_.push_back({boDWord, name, {}, static_cast<uint32_t>(value)});
}
void TRegistryBatch::WriteBool(const std::string& name, bool value)
{
    ops_.push_back({boDWord, name, {}, value ? 1u : 0u});
}
void TRegistryBatch::WriteFloat(const std::string& name, float value)
{
    ops_.push_back({boFloat, name, DoubleBytes(static_cast<double>(value)), 0});
}

void TRegistryBatch::Commit()
{
    std::vector<TOp> ops;
    ops.swap(ops_);
    Transact([&](TStore& store) {
        for (const TOp& op : ops) {
            if (op.kind == boDeleteTree) {
                DeleteTreeIn(store, op.name);
                continue;
            }
            auto [key, valueName] = OpenFor(store, op.name);
            switch (op.kind) {
            case boString:
                SetValue(store, *key, valueName, rtString, op.text, 0);
                break;
            case boDWord:
                SetValue(store, *key, valueName, rtDWord, {}, op.number);
                break;
            default:
                SetValue(store, *key, valueName, rtBinary, op.text, 0);
                break;
            }
        }
        return 0;
    });
}

int32_t RegValueType(const std::string& name)
{
    return ReadOrDefault(int32_t{rtNone}, [&](TStore& store) {
        TSplitName split = RegSplitValuePath(name);
        TKey* key = store.Find(SettingsKeyFor(split.subKey));
        if (!key) return int32_t{rtNone};
        TValue* v = FindValue(*key, split.value);
        return v ? static_cast<int32_t>(v->type) : int32_t{rtNone};
    });
}

} // namespace cx
