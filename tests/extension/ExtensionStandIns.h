/*
 * Records, as strings in one shared TEvents list, what the export code asks of its windows, the
 * host script and the process launcher, so a test can compare the whole sequence at once.
 * TTestWindows creates the status and browser views and gives each the same TEvents. The status
 * view's save dialog returns whatever TTestWindows::saveAnswer holds at the moment it runs, so a
 * test may set the answer after the windows exist. ProcessMessages only counts pumps and calls
 * onPump, which lets a test act in the middle of an export. TRecordingBridge logs each script
 * call, then runs the handler registered under the method name, and answers true when there is
 * none.
 */
#pragma once
// Stand-ins for the host extension's windows, the host script and the process
// start, recording into one event list in the order things happen. Without
// the test framework, so that the fuzz harness of the export uses them too.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/export/ExportForm.h"
#include "extension/export/ExtensionPorts.h"

namespace cx::ext::testing {

// What happened, in order: "label:Preparing...", "script:CandelorixV4.exportCandelorix()",
// "message:...", "show", "close", "browser", "save-dialog", "launch:..."; pumps
// are counted apart.
struct TEvents
{
    std::vector<std::string> list;
    // Pumps are kept out of the list, so comparing the list stays independent of how often the
    // code pumps.
    int pumps = 0;
    // Returns the events that start with the prefix, without it.
    std::vector<std::string> With(const std::string& prefix) const
    {
        std::vector<std::string> r;
        for (const auto& e : list)
            if (e.rfind(prefix, 0) == 0) r.push_back(e.substr(prefix.size()));
        return r;
    }
    // Compares whole events, not prefixes.
    bool Has(const std::string& e) const { return std::find(list.begin(), list.end(), e) != list.end(); }
};

class THeadlessStatusView : public IStatusView
{
  public:
    // answer refers to the owner's optional rather than copying it, so it must outlive this view.
    THeadlessStatusView(TEvents& events, std::optional<std::string>& answer)
        : events_(events), answer_(answer)
    {
    }
    void ShowAndRaise() override
    {
        shown = true;
        events_.list.push_back("show");
    }
    // Logs "close" even when the window was not shown.
    void CloseWindow() override
    {
        shown = false;
        events_.list.push_back("close");
    }
    bool IsShown() override { return shown; }
    void SetLabel(const std::string& text) override
    {
        label = text;
        events_.list.push_back("label:" + text);
    }
    // The button state and cursor are stored but not logged; tests read them from the fields
    // below.
    void SetButtonEnabled(bool enabled) override { buttonEnabled = enabled; }
    void SetBusyCursor(bool b) override { busy = b; }
    // An empty answer is what the tests use for a cancelled dialog.
    std::optional<std::string> RunSaveDialog(const std::string& folder, const std::string& fileName) override
    {
        events_.list.push_back("save-dialog:" + folder + "|" + fileName);
        return answer_;
    }
    void ShowMessage(const std::string& text) override { events_.list.push_back("message:" + text); }

    bool shown = false;
    bool buttonEnabled = false;
    bool busy = false;
    std::string label;

  private:
    TEvents& events_;
    std::optional<std::string>& answer_;
};

class THeadlessBrowserView : public IBrowserView
{
  public:
    explicit THeadlessBrowserView(TEvents& events) : events_(events) {}
    // Only showing is logged, as "browser"; IsShown reports false in every case.
    void ShowAndRaise() override { events_.list.push_back("browser"); }
    void CloseWindow() override {}
    bool IsShown() override { return false; }

  private:
    TEvents& events_;
};

class TTestWindows : public IExtensionWindows
{
  public:
    explicit TTestWindows(TEvents& events) : events_(events) {}
    // Each call counts one creation and replaces form and status; status points into the view
    // whose ownership goes to the caller, so it is valid only while that view lives.
    std::unique_ptr<IStatusView> CreateStatusView(TfrmMatEditor& form) override
    {
        ++created;
        this->form = &form;
        auto v = std::make_unique<THeadlessStatusView>(events_, saveAnswer);
        status = v.get();
        return v;
    }
    std::unique_ptr<IBrowserView> CreateBrowserView() override
    {
        return std::make_unique<THeadlessBrowserView>(events_);
    }
    void ProcessMessages() override
    {
        ++events_.pumps;
        if (onPump) onPump();
    }

    int created = 0;
    TfrmMatEditor* form = nullptr;
    THeadlessStatusView* status = nullptr;
    std::optional<std::string> saveAnswer;
    std::function<void()> onPump;

  private:
    TEvents& events_;
};

class TRecordingBridge : public IRubyBridge
{
  public:
    explicit TRecordingBridge(TEvents& events) : events_(events) {}
    // The event is logged before the handler runs, so anything the handler triggers appears after
    // its "script:" line; a handler's false is passed on, which the tests use for a script that
    // raised.
    bool CallScript(const std::string& method, const std::optional<std::string>& argument) override
    {
        events_.list.push_back("script:" + ScriptText(method, argument));
        if (auto it = handlers.find(method); it != handlers.end()) return it->second(argument);
        return true;
    }
    std::map<std::string, std::function<bool(const std::optional<std::string>&)>> handlers;

  private:
    TEvents& events_;
};

class TRecordingLauncher : public IProcessLauncher
{
  public:
    explicit TRecordingLauncher(TEvents& events) : events_(events) {}
    // Each argument follows a "|" and the folder follows "|in:": program p with arguments {""} and
    // folder "" gives "launch:p||in:". It always reports success.
    bool Start(const std::string& program, const std::vector<std::string>& arguments,
               const std::string& folder) override
    {
        std::string e = "launch:" + program;
        for (const auto& a : arguments)
            e += "|" + a;
        events_.list.push_back(e + "|in:" + folder);
        return true;
    }

  private:
    TEvents& events_;
};

} // namespace cx::ext::testing
