#pragma once
// The seams of the host extension: its windows, the host script's Ruby and
// the start of the renderer. The library (CandelorixExtension) installs the
// Qt windows, the real Ruby and a detached process start; tests install
// stand-ins that record what they are asked.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cx::ext {

class TfrmMatEditor;

// The status window as an export drives it.
class IStatusView
{
  public:
    virtual ~IStatusView() = default;
    // Shows the window and brings it to the front.
    virtual void ShowAndRaise() = 0;
    // Closing hides the window; it lives until the library goes.
    virtual void CloseWindow() = 0;
    virtual bool IsShown() = 0;
    virtual void SetLabel(const std::string& text) = 0;
    virtual void SetButtonEnabled(bool enabled) = 0;
    // The hourglass over the whole screen (but not over the cancel button).
    virtual void SetBusyCursor(bool busy) = 0;
    // The output-file dialog, preset with a folder and a file name; the chosen
    // path, or nothing when the user cancelled.
    virtual std::optional<std::string> RunSaveDialog(const std::string& folder,
                                                     const std::string& fileName) = 0;
    // The toolkit's plain message box.
    virtual void ShowMessage(const std::string& text) = 0;
};

// The online material browser's window.
class IBrowserView
{
  public:
    virtual ~IBrowserView() = default;
    virtual void ShowAndRaise() = 0;
    virtual void CloseWindow() = 0;
    virtual bool IsShown() = 0;
};

class IExtensionWindows
{
  public:
    virtual ~IExtensionWindows() = default;
    // The status window of the form; its cancel button calls form.Button1Click().
    virtual std::unique_ptr<IStatusView> CreateStatusView(TfrmMatEditor& form) = 0;
    virtual std::unique_ptr<IBrowserView> CreateBrowserView() = 0;
    // Lets the windows handle what is pending (a no-op while there are none).
    virtual void ProcessMessages() = 0;
};

// The host script: methods of its module CandelorixV4.
class IRubyBridge
{
  public:
    virtual ~IRubyBridge() = default;
    // Calls the method with one text argument or none; false when it raised
    // (the bridge keeps the exception for its caller). The result is ignored.
    virtual bool CallScript(const std::string& method, const std::optional<std::string>& argument) = 0;
};

// The Ruby text that the call stands for: CandelorixV4.startCandelorix("path").
std::string ScriptText(const std::string& method, const std::optional<std::string>& argument);

class IProcessLauncher
{
  public:
    virtual ~IProcessLauncher() = default;
    // Starts the program with these arguments (no shell in between) in the
    // folder (the current one when empty), without waiting for it.
    virtual bool Start(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& folder) = 0;
};

// nullptr installs a port that does nothing.
void InstallExtensionWindows(IExtensionWindows* windows);
void InstallRubyBridge(IRubyBridge* bridge);
void InstallProcessLauncher(IProcessLauncher* launcher);

IExtensionWindows& ExtensionWindows();
IRubyBridge& RubyBridge();
IProcessLauncher& ProcessLauncher();

} // namespace cx::ext
