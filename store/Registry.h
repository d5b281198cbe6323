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

// The host extension's build reads integers without converting text: a value
// that is no number gives the default and stays as it is. The renderer keeps
// the conversion (the default).
void SetRegistryTextConversion(bool convert);

// Typed reads: a missing value gets the default stored and returned. Stored
// text that the grammar of a setting's text (text/ValueText.h) takes as the
// read's type (a whole number; a truth value: a number or "true" or "false"
// in any case; a number) is converted and replaced by a number, as a
// settings file's line of that text is taken. A value that cannot be
// taken (text that is no whole number or truth value, a float that is no
// number, a number outside the range given) is refused by one rule:
// the read gives the default, the value is told once with the store's other
// problems (TakeSettingsStoreProblems), and the default is stored in its
// place, so that it is not told again at the next start; a value stored as
// another type is refused so too (the host extension's build leaves it, and
// reads the default). Reads never throw: when the store cannot be read or
// written they return the default.
std::string RegReadString(const std::string& name, const std::string& defaultValue);
int32_t RegReadInteger(const std::string& name, int32_t defaultValue);
int32_t RegReadInteger(const std::string& name, int32_t defaultValue, int32_t min, int32_t max);
bool RegReadBool(const std::string& name, bool defaultValue);
double RegReadFloat(const std::string& name, double defaultValue);
double RegReadFloat(const std::string& name, double defaultValue, double min, double max);

// Writes throw ERegistryError when the store cannot be written.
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
// reads refused, since the last call: each told once in a run. A line that
// cannot be read costs only its own value; a value refused gives the
// reader's default, which takes its place.
std::vector<std::string> TakeSettingsStoreProblems();
// Forgets what was told and what is still to tell, as at a start (a fresh run).
void ResetSettingsStoreProblems();
std::vector<std::string> RegSubKeyNames(const std::string& path);

// Stored type of a value: 0 missing, 1 text, 2 32-bit number, 3 raw bytes.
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
