/*
 * Fetches the newest version number over HTTP on a thread of its own for each check, turns the
 * reply into a worker step posted to the document, and shows the matching dialog on the main
 * thread. Running checks live in Checks under ChecksLock: StartVersionCheck adds one, its thread
 * sets done as its last act, and ReapChecks, StopVersionChecks and WaitVersionChecks take entries
 * out under the lock and join their threads after releasing it.
 */
#include "online/net/VersionCheck.h"

#include <atomic>
#include <charconv>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "control/MainThread.h"
#include "control/StoredSettings.h"
#include "control/Threads.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "control/mxStorage.h"
#include "scene/Helpers.h"
#include "scene/PortSlot.h"
#include "store/AtomicFile.h"
#include "text/AsciiText.h"

namespace cx {

namespace {

// Lines of the stored text with the version server's parts, and the maker's
// web address (the download page when no shortcut file names one).
constexpr int ResourceVersionPort = 9;
constexpr int ResourceVersionHost = 16;
constexpr int ResourceVersionPath = 17;
constexpr int ResourceMakerAddress = 0;

// One running check: its thread, the flag that asks its request to stop (handed to the HTTP
// options), and the flag the thread sets once RunCheck has returned or thrown, after which only
// the thread's own end is left to join.
struct TCheck
{
    std::unique_ptr<TNativeThread> thread;
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
};

std::mutex ChecksLock;
std::vector<std::unique_ptr<TCheck>> Checks;

bool IsWebAddress(std::string_view url)
{
    const std::string lower = LowerAscii(url.substr(0, 8));
    return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

void Post(TDocument& doc, TWorker code)
{
    PostTask(doc, {code});
}

void RunCheck(TDocument& doc, TCheck& check, bool manual)
{
    THttpOptions options = VersionCheckOptions();
    // Each check copies the shared options and points their cancel flag at its own, so
    // StopVersionChecks can end this request; changes to VersionCheckOptions reach only checks
    // started afterwards.
    options.Cancel = &check.cancel;
    // the whole body, however it is split on the wire, and a small one
    options.MaxBytes = std::min<int64_t>(options.MaxBytes, 1024);
    const THttpReply reply = HttpGet(VersionFileUrl(), options);
    // A cancelled request, or a reply that arrives after the cancel, posts nothing, so no dialog
    // appears while the program ends.
    if (reply.Cancelled || check.cancel) return;
    if (!reply.Ok) {
        if (manual) Post(doc, wkGetVerErrDlg);
        return;
    }
    if (const TWorker step = TakeVersionReply(reply.Body, manual); step != wkNone) Post(doc, step);
}

// Joins the checks that ended; the others stay.
void ReapChecks()
{
    // The finished entries are gathered under the lock and joined after it is released, so a slow
    // join never blocks StartVersionCheck or another caller.
    std::vector<std::unique_ptr<TCheck>> ended;
    {
        std::lock_guard<std::mutex> g(ChecksLock);
        for (auto it = Checks.begin(); it != Checks.end();) {
            if ((*it)->done) {
                ended.push_back(std::move(*it));
                it = Checks.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : ended)
        c->thread->Join();
}

class TOnlineVersionResults : public IVersionResults
{
  public:
    void ShowNewVersion() override { cx::ShowNewVersion(); }
    void ShowLatestVersion() override { cx::ShowLatestVersion(); }
    void ShowVersionError() override { cx::ShowVersionError(); }
};

void InstallResultSteps()
{
    static TOnlineVersionResults results;
    InstallVersionResults(&results);
}

std::string ProgramFolder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

// The download page: the program's "Download.url", else the maker's address.
std::string DownloadPage()
{
    if (std::string url = ProgramShortcutUrl("Download.url"); !url.empty()) return url;
    const std::string maker(TrimControls(ResourceLine(ResourceMakerAddress)));
    return IsWebAddress(maker) ? maker : std::string();
}

} // namespace

std::string VersionFileUrl()
{
    const std::string host(TrimControls(ResourceLine(ResourceVersionHost)));
    const std::string port(TrimControls(ResourceLine(ResourceVersionPort)));
    const std::string path(TrimControls(ResourceLine(ResourceVersionPath)));
    // Only the port line "443" selects https; any other port, even an empty line, gives http with
    // that port written after the host.
    const std::string scheme = port == "443" ? "https://" : "http://";
    return ReadStoredText("VersionFileURL", scheme + host + ":" + port + path);
}

std::optional<double> ParseVersionNumber(std::string_view text)
{
    std::string t(TrimControls(text));
    if (t.empty() || t.size() > 32) return std::nullopt;
    size_t i = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
        ++i;
    if (i == 0) return std::nullopt;
    if (i < t.size()) {
        // Accepted forms are digits alone, or digits, one separator and digits: "4,8" becomes
        // "4.8" and reads 4.8, while "4.", ".5", "-4" and "4.8a" give nothing.
        if (t[i] != '.' && t[i] != ',') return std::nullopt;
        t[i] = '.';
        const size_t fraction = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9')
            ++i;
        if (i == fraction || i != t.size()) return std::nullopt;
    }
    double value = 0;
    // no setting: the version reply's numbers
    const auto r = std::from_chars(t.data(), t.data() + t.size(), value);
    if (r.ec != std::errc() || r.ptr != t.data() + t.size()) return std::nullopt;
    return value;
}

TWorker TakeVersionReply(std::string_view body, bool manual)
{
    const std::optional<double> number = ParseVersionNumber(body);
    // an unreadable reply announces nothing and changes nothing
    if (!number) return manual ? wkGetVerErrDlg : wkNone;
    double last = ReadStoredNumber("LastVersionChecked", ProgramVersion);
    if (last < ProgramVersion) last = ProgramVersion;
    // The reply is stored before the comparison, even when it is lower than the last number, so
    // the next automatic check compares with this reply.
    WriteStored("LastVersionChecked", *number);
    const float base = manual ? ProgramVersion : float(last);
    const float d = float(*number) - base;
    // Compared as floats with a 0.001 margin: base 4.80 against a reply of 4.81 is new, against
    // 4.80 it is not; so an automatic check announces a given number once, a manual one every time
    // it is above ProgramVersion.
    if (d >= 0.001f) return wkNewVersion;
    return manual ? wkNoNewVerDlg : wkNone;
}

void StartVersionCheck(TDocument& doc, bool manual)
{
    InstallResultSteps();
    ReapChecks();
    auto check = std::make_unique<TCheck>();
    TCheck* c = check.get();
    std::lock_guard<std::mutex> g(ChecksLock);
    try {
        // The lock is held from before the thread exists until its entry is in Checks, so a
        // ReapChecks, StopVersionChecks or WaitVersionChecks waiting on the lock finds it listed;
        // the lambda's plain pointer stays valid because an entry is freed only after its thread
        // is joined.
        c->thread = std::make_unique<TNativeThread>(
            [&doc, c, manual] {
                try {
                    RunCheck(doc, *c, manual);
                } catch (...) {
                    // a failed check is no newer version
                }
                c->done = true;
            },
            false);
    } catch (const std::exception&) {
        // no thread left: the check is skipped like an unreachable server
        return;
    }
    Checks.push_back(std::move(check));
}

void CheckVersionClick(TDocument& doc)
{
    WriteStored("SkipVerCheck", false);
    WriteStored("NoNewVerDlg", true);
    StartVersionCheck(doc, true);
}

void StopVersionChecks()
{
    std::vector<std::unique_ptr<TCheck>> all;
    {
        std::lock_guard<std::mutex> g(ChecksLock);
        all.swap(Checks);
    }
    // Every check is cancelled before the first join, so their requests stop together instead of
    // one after another.
    for (auto& c : all)
        c->cancel = true;
    for (auto& c : all)
        c->thread->Join();
}

void WaitVersionChecks()
{
    std::vector<std::unique_ptr<TCheck>> all;
    {
        std::lock_guard<std::mutex> g(ChecksLock);
        all.swap(Checks);
    }
    // Nothing is cancelled here: each request runs to its reply or its time-out, and the step it
    // yields is still posted.
    for (auto& c : all)
        c->thread->Join();
}

THttpOptions& VersionCheckOptions()
{
    static THttpOptions options = [] {
        THttpOptions o;
        o.ConnectTimeoutMs = 10000;
        o.TotalTimeoutMs = 30000;
        o.StallTimeoutMs = 15000;
        return o;
    }();
    return options;
}

void ShowNewVersion()
{
    // the number itself is not shown
    if (ShowMessageDialog("New version available: \r\nDo you want to exit and download it now?",
                          mtConfirmation, mbYes | mbNo) != mrYes)
        return;
    const std::string url = DownloadPage();
    if (!url.empty()) VersionCheckDesktop().OpenUrl(url);
    // the window closes once this step has returned to the worker
    MainThread().Post([] { VersionCheckDesktop().CloseMainWindow(); });
}

void ShowLatestVersion()
{
    WriteStored("NoNewVerDlg", false);
    ShowMessageDialog("You have the latest version.", mtInformation, mbOK);
}

void ShowVersionError()
{
    WriteStored("NoNewVerDlg", false);
    ShowMessageDialog("Error retrieving version information.", mtError, mbOK);
}

namespace {
class THeadlessVersionCheckDesktop : public IVersionCheckDesktop
{
  public:
    // What PortSlot hands out while no window has installed its own desktop, so a "download it
    // now" answer then opens and closes nothing.
    void OpenUrl(const std::string&) override {}
    void CloseMainWindow() override {}
};
} // namespace

void InstallVersionCheckDesktop(IVersionCheckDesktop* port)
{
    PortSlot<IVersionCheckDesktop, THeadlessVersionCheckDesktop>().Install(port);
}

IVersionCheckDesktop& VersionCheckDesktop()
{
    return PortSlot<IVersionCheckDesktop, THeadlessVersionCheckDesktop>().Get();
}

std::string ShortcutUrl(std::string_view fileText)
{
    size_t start = 0;
    while (start < fileText.size()) {
        size_t end = fileText.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = fileText.size();
        const std::string_view line = TrimControls(fileText.substr(start, end - start));
        start = end + 1;
        // The first line starting "URL=" in any letter case, with something after it, decides:
        // when it is not an http(s) address the result is empty even if a later URL= line holds
        // one.
        if (line.size() > 4 && SameTextAscii(line.substr(0, 4), "URL=")) {
            const std::string_view url = TrimControls(line.substr(4));
            return IsWebAddress(url) ? std::string(url) : std::string();
        }
    }
    return {};
}

std::string ShortcutFileUrl(const std::string& path)
{
    return ShortcutUrl(ReadFileStart(path, MaxShortcutFileBytes));
}

std::string ProgramShortcutUrl(std::string_view fileName)
{
    const std::string folder = ProgramFolder();
    return folder.empty() ? std::string() : ShortcutFileUrl(folder + "/" + std::string(fileName));
}

} // namespace cx
