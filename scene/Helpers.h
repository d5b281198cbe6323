#pragma once
// Small process-wide helpers: decimal comparison, the memory monitor, the
// processor count, clamps, temporary files, silent deletion, the data folder,
// byte sizes and an integer stack.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runstate/Memory.h"

namespace cx {

struct TPassControl;

// True when round(|b - a| * 10^n) > 10^-n (10^n in double, halves to even).
bool DiffersAtDecimals(float a, float b, int32_t n);

// --- memory monitor -------------------------------------------------------------------------
// Reads the system memory load (per cent of physical memory in use), and at
// 91 % or more returns true, setting the control's StopRequested and
// AbortRequested when no draw thread runs. Cheap enough for every model line: the load is read at
// most once per interval (250 ms). The program's CheckMemory
// (control/WindowPorts.h) shows it on the main window's gauge as well.
bool MemoryIsLow(TPassControl& control);
// The load the monitor read last, per cent.
int32_t LastMemoryLoad();
// The memory load source (tests); nullptr restores the system's. Installing one
// makes the next CheckMemory read it.
void SetMemoryLoadProvider(std::function<int32_t()> provider);
void SetMemoryCheckInterval(int32_t milliseconds);
// The system's memory load: 100 - MemAvailable * 100 / MemTotal.
int32_t SystemMemoryLoad();
// Processors this process may run on, at least 1.
int32_t GetProcessorCount();

// v := lo when v is not >= lo (NaN too), else hi when v > hi.
void ClampFloat(float& v, float lo, float hi);
void ClampInt(int32_t& v, int32_t lo, int32_t hi);

// Wraps an angle in degrees into -180..180 (540 -> 180, -540 -> -180,
// 190 -> -170); non-finite angles are returned as they are.
float WrapAngle180(float degrees);

// --- temporary files ------------------------------------------------------------------------------
// All temporary files live in one private folder (mode 0700) that this process
// creates under the system's temporary folder on first use and removes with its
// contents at exit; nothing else in the shared folder is touched.
std::string GetTempDir(); // with a closing '/'
// Creates a new empty file "$sh" + unique suffix and returns its full name.
std::string MakeTempFileName();
// Creates a new empty file named by 8 upper-case hexadecimal digits + ".png"
// and returns its full name (created, so no one else can take the name).
std::string NewTempPngName();
// Removes the private temporary folder now (also done at exit).
void CleanupTempFiles();

// Deletes the file or folder with its contents, silently. Refuses the empty
// path, the root folder and the home folder.
void ShellDeleteFile(const std::string& path);

// The data folder: "<documents>/Candelorix" when it exists; otherwise the
// program's folder when it is writable, else "<XDG data home>/Candelorix".
// Never creates anything. No closing separator.
std::string GetDataFolder();

// A stack of integers.
class TIntList
{
  public:
    void Clear() { items_.clear(); }
    void Push(int32_t value) { items_.push_back(value); }
    int32_t Pop();        // -1 when empty
    int32_t Peek() const; // -1 when empty
    int32_t Count() const { return static_cast<int32_t>(items_.size()); }

  private:
    std::vector<int32_t> items_;
};

// Back to the start state (memory monitor cache and provider).
void ResetHelpers();

} // namespace cx
