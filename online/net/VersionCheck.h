// The version check: asks the maker's server for the number of the newest
// version, at start-up (silently) or on request (with an answer either way),
// and offers the download when it is higher. The request runs on a thread of
// its own; its results reach the user as worker steps, in order with the
// other work of the main window.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "control/Worker.h"
#include "online/client/Http.h"

namespace cx {

// This program's version.
inline constexpr float ProgramVersion = 4.76f;

// The version file's address: the setting "VersionFileURL", whose default is
// built from the stored resource lines (host, port, path).
std::string VersionFileUrl();

// One decimal number, "." or "," as its separator, blanks and line breaks
// around it; anything else is unreadable (nothing).
std::optional<double> ParseVersionNumber(std::string_view text);

// What a version reply means, as the worker step that tells the user
// (wkNone: nothing to tell). An unreadable reply changes nothing (a manual
// check reports it as an error); a readable one is kept as the last number
// read ("LastVersionChecked"), and a number above the base (this program's
// version for a manual check, else the last number read before) is a new
// version.
TWorker TakeVersionReply(std::string_view body, bool manual);

// Starts a check on its own thread. An automatic check announces a version
// once (it compares with the last number read); a manual one compares with
// this program's version and also reports "latest" and errors.
void StartVersionCheck(TDocument& doc, bool manual);
// "Check Version": "SkipVerCheck" := false, "NoNewVerDlg" := true, manual check.
void CheckVersionClick(TDocument& doc);
// Cancels the running checks and waits for their threads (program end).
void StopVersionChecks();
// Waits until the running checks ended (tests).
void WaitVersionChecks();
// Time-outs and size limit of the request (tests shorten them).
THttpOptions& VersionCheckOptions();

// The worker's result steps (main thread).
void ShowNewVersion();
void ShowLatestVersion();
void ShowVersionError();

// What the "download it now" answer needs of the desktop. The main window
// installs its own; the headless desktop does nothing.
class IVersionCheckDesktop
{
  public:
    virtual ~IVersionCheckDesktop() = default;
    virtual void OpenUrl(const std::string& url) = 0; // http(s) addresses only
    virtual void CloseMainWindow() = 0;
};
void InstallVersionCheckDesktop(IVersionCheckDesktop* port); // nullptr: the headless one
IVersionCheckDesktop& VersionCheckDesktop();

// The address a "Download.url" shortcut file names (its "URL=" line), when
// it is an http:// or https:// address; empty otherwise.
std::string ShortcutUrl(std::string_view fileText);
// A shortcut is a few lines: of a longer file only its start is read.
inline constexpr size_t MaxShortcutFileBytes = 64 * 1024;
// The address of the shortcut file at `path`, as ShortcutUrl reads its first
// MaxShortcutFileBytes; empty without the file.
std::string ShortcutFileUrl(const std::string& path);
// The same for the shortcut file `fileName` ("Help.url", "Download.url") in
// the program's folder.
std::string ProgramShortcutUrl(std::string_view fileName);

} // namespace cx
