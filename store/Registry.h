#pragma once
// Persistent settings that belong to no model, in a registry-like store of
// keys and typed values kept in one text file:
//   $CANDELORIX_CONFIG_DIR/Candelorix4.reg when that variable is set, else
//   $XDG_CONFIG_HOME/Tarnwell Labs/Candelorix4.reg (default ~/.config).
// Every operation takes an advisory lock, reads the file, changes it and
// replaces it atomically (temporary file + rename, mode 0600), so the renderer
// and the host extension can share it and two processes lose no value.
//
// Value names may carry a key path below the settings key
// "\Software\Tarnwell Labs\Candelorix4" ("Network\Mode"); a leading ".."
// component climbs one key above it. Key and value names compare without
// regard to ASCII case. Missing values read as their default, which is stored
// first, so every setting ever read is visible in the file afterwards.

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace cx {

class ERegistryError : public std::runtime_error
{
  public:
    using std::runtime_error::runtime_error;
};

// The settings key, from the root of the store.
inline constexpr const char* SettingsKeyPath = "\\Software\\Tarnwell Labs\\Candelorix4";

// Where the store lives now (reads the environment on every call).
std::string RegistryFilePath();

// The store's access object: keeps operations of this process apart (the
// file lock keeps processes apart).
class TSettingsRegistry
{
  public:
    std::mutex& Mutex() { return mutex_; }

  private:
    std::mutex mutex_;
};
extern TSettingsRegistry SettingsRegistry;

void RegistryUtilsInit();
void RegistryUtilsFinal();

// The host extension's build reads integers without converting text: a
// value that is no number gives the default (and is told). The renderer
// keeps the conversion (the default).
void SetRegistryTextConversion(bool convert);
// A program without a window (the render tool, the network master and
// slave without a display) reads the store and writes nothing to it: not a
// missing value's default, not a store cleaned of a damaged line, not a
// value it sets for itself (a warning given once); the user's store is the
// window's to change.
void SetRegistryReadsOnly(bool readsOnly);

// Typed reads. A read never changes what is stored: the values of the name
// are taken in the order they stand (a name may be given twice, by hand or
// by another program), and the first one the read's type takes (stored as
// that type, or text that the grammar of a setting's text, text/ValueText.h,
// takes as it: a whole number; a truth value: a number or "true" or "false"
// in any case; a number), within the range given, is the value. Every value
// refused before it is told with why, every one after it as given already,
// once in a run with the store's other problems (TakeSettingsStoreProblems),
// and it stays in the store until a write of that name replaces it, so that
// every program that reads it tells it. No value taken gives the default;
// a value not there at all gets the default stored first (so every setting
// read is visible in the file), unless the program only reads. Reads never
// throw: when the store cannot be read or written they return the default.
std::string RegReadString(const std::string& name, const std::string& defaultValue);
int32_t RegReadInteger(const std::string& name, int32_t defaultValue);
int32_t RegReadInteger(const std::string& name, int32_t defaultValue, int32_t min, int32_t max);
bool RegReadBool(const std::string& name, bool defaultValue);
double RegReadFloat(const std::string& name, double defaultValue);
double RegReadFloat(const std::string& name, double defaultValue, double min, double max);

// Writes throw ERegistryError when the store cannot be written. A write
// replaces every line of that name (given twice, or unreadable) with one.
void RegWriteString(const std::string& name, const std::string& value);
void RegWriteInteger(const std::string& name, int32_t value);
void RegWriteBool(const std::string& name, bool value);
void RegWriteFloat(const std::string& name, float value); // stored as the widened double

// Deletes the value of that name and then the key of that name (only when it
// has no sub-keys); true when that key was deleted.
bool RegRemoveValue(const std::string& name);
// Deletes the key at that path below the settings key with all its sub-keys and
// values (a key of that path is created first when missing); the result is that
// of the final RegRemoveValue(path).
bool RegDeleteKeyTree(const std::string& path);

// Listing (for the hand-back of changed materials and tests): names of the
// values and of the direct sub-keys of the key at that path, in stored order.
std::vector<std::string> RegValueNames(const std::string& path);
// The lines of the store that could not be read, and the values the typed
// reads refused, each with why, since the last call: each told once in a
// run (of that store's file). A line that cannot be read costs only its own value and is kept as it
// stands; a value refused gives the reader's default and stays stored.
std::vector<std::string> TakeSettingsStoreProblems();
// Those problems as the user is told them: what they are, the store's file,
// and each line with why, `between` before each (a line of its own; in a
// window's caption, a blank); empty for none.
std::string SettingsStoreProblemsText(const std::vector<std::string>& problems,
                                      const std::string& between = "\r\n");
// Forgets what was told and what waits to be, as a new run starts (tests;
// ResetProcessState).
void ResetSettingsStoreProblems();
std::vector<std::string> RegSubKeyNames(const std::string& path);

// Stored type of a value (the first of its name the store can read): 0
// missing, 1 text, 2 32-bit number, 3 raw bytes.
int32_t RegValueType(const std::string& name);

// Several changes made as one operation of the store: one lock, one read,
// one atomic replace. The other program sees all of them or none, so a list
// written this way is never seen half-written. The changes apply in the
// order they were added, with the meaning of the single calls above.
class TRegistryBatch
{
  public:
    void DeleteKeyTree(const std::string& path);
    void WriteString(const std::string& name, const std::string& value);
    void WriteInteger(const std::string& name, int32_t value);
    void WriteBool(const std::string& name, bool value);
    void WriteFloat(const std::string& name, float value); // the widened double
    // Applies the changes and empties the batch; throws ERegistryError when
    // the store cannot be written (then nothing of the batch is stored).
    void Commit();
    bool Empty() const { return ops_.empty(); }

  private:
    struct TOp
    {
        int32_t kind = 0;
        std::string name;
        std::string text;
        uint32_t number = 0;
    };
    std::vector<TOp> ops_;
};

} // namespace cx
