/*
 * Holds the extension's one state object and the entry points the host script calls. These keep
 * the host application named by a number, create the two forms once, start an export or open the
 * material browser, and start the renderer on the saved model file. Window, script and process
 * services come through three installable ports. Each port falls back to a do-nothing object when
 * none or null is installed, so the entry points also run without any user interface.
 * ExportCandelorixModel presets the save dialog only once the forms exist, and RunCandelorix takes
 * the model file name that dialog holds.
 */
#include "extension/export/Extension.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#include "extension/export/ExportForm.h"
#include "extension/export/ExtensionPorts.h"
#include "extension/export/ModelFileWriter.h"
#include "text/AsciiText.h"

namespace fs = std::filesystem;

namespace cx::ext {

TExtensionState::TExtensionState() = default;
TExtensionState::~TExtensionState() = default;
TExtensionState& TExtensionState::operator=(TExtensionState&&) noexcept = default;

// The one shared state; ResetExtension replaces it whole with a default-built one.
TExtensionState ExtensionState;

// --- ports ------------------------------------------------------------------------------------

namespace {

// The default status view only remembers whether it was shown; its save dialog gives no file name.
class TNoStatusView : public IStatusView
{
  public:
    void ShowAndRaise() override { shown_ = true; }
    void CloseWindow() override { shown_ = false; }
    bool IsShown() override { return shown_; }
    void SetLabel(const std::string&) override {}
    void SetButtonEnabled(bool) override {}
    void SetBusyCursor(bool) override {}
    std::optional<std::string> RunSaveDialog(const std::string&, const std::string&) override
    {
        return std::nullopt;
    }
    void ShowMessage(const std::string&) override {}

  private:
    bool shown_ = false;
};

class TNoBrowserView : public IBrowserView
{
  public:
    void ShowAndRaise() override { shown_ = true; }
    void CloseWindow() override { shown_ = false; }
    bool IsShown() override { return shown_; }

  private:
    bool shown_ = false;
};

// The default windows port hands out the do-nothing views and pumps no messages.
class TNoWindows : public IExtensionWindows
{
  public:
    std::unique_ptr<IStatusView> CreateStatusView(TfrmMatEditor&) override
    {
        return std::make_unique<TNoStatusView>();
    }
    std::unique_ptr<IBrowserView> CreateBrowserView() override { return std::make_unique<TNoBrowserView>(); }
    void ProcessMessages() override {}
};

class TNoRuby : public IRubyBridge
{
  public:
    // Reports success without running any script.
    bool CallScript(const std::string&, const std::optional<std::string>&) override { return true; }
};

class TNoLauncher : public IProcessLauncher
{
  public:
    // Reports that nothing was started.
    bool Start(const std::string&, const std::vector<std::string>&, const std::string&) override
    {
        return false;
    }
};

TNoWindows NoWindows;
TNoRuby NoRuby;
TNoLauncher NoLauncher;
// The ports in use; the Install functions swap them, and they are not part of ExtensionState, so
// ResetExtension keeps them.
IExtensionWindows* Windows = &NoWindows;
IRubyBridge* Ruby = &NoRuby;
IProcessLauncher* Launcher = &NoLauncher;

std::string Text(const char* s)
{
    // A null C string reads as empty text.
    return s ? std::string(s) : std::string();
}

std::string TrimmedText(const std::string& s)
{
    return std::string(TrimControls(s));
}

// Paths from the host may use either separator; here they use '/'.
std::string NativeSeparators(std::string path)
{
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

// The application named by its number, kept when it is known; an unknown or
// malformed number leaves the one held.
void KeepApplication(const char* application)
{
    int64_t handle = 0;
    // Text that does not parse, or a number no registered application has, leaves the held
    // application as it was.
    if (!ParseDecimal(Text(application), handle)) return;
    if (std::shared_ptr<host::IHostApplication> app = FindHostApplication(handle))
        ExtensionState.HostApplication = std::move(app);
}

void CreateForms()
{
    // No host window to search for and no style file: the windows have no owner.
    ExtensionState.HostWindow = 0;
    ExtensionState.frmMatEditor = std::make_unique<TfrmMatEditor>();
    ExtensionState.frmCloudMat = std::make_unique<TfrmCloudMat>();
    ExtensionState.FormsCreated = true;
}

} // namespace

std::string ScriptText(const std::string& method, const std::optional<std::string>& argument)
{
    // For example, ("useMaterial", "D:/a.png") gives CandelorixV4.useMaterial("D:/a.png"), and no
    // argument gives CandelorixV4.useMaterial().
    return "CandelorixV4." + method + "(" + (argument ? "\"" + *argument + "\"" : std::string()) + ")";
}

void InstallExtensionWindows(IExtensionWindows* windows)
{
    // Passing null restores the default port.
    Windows = windows ? windows : &NoWindows;
}
void InstallRubyBridge(IRubyBridge* bridge)
{
    Ruby = bridge ? bridge : &NoRuby;
}
void InstallProcessLauncher(IProcessLauncher* launcher)
{
    Launcher = launcher ? launcher : &NoLauncher;
}

IExtensionWindows& ExtensionWindows()
{
    return *Windows;
}
IRubyBridge& RubyBridge()
{
    return *Ruby;
}
IProcessLauncher& ProcessLauncher()
{
    return *Launcher;
}

// --- host objects by number ------------------------------------------------------------

int64_t RegisterHostApplication(std::shared_ptr<host::IHostApplication> application)
{
    // Each registration takes the next number, so a released number is not handed out again until
    // the state is reset.
    const int64_t handle = ExtensionState.NextHostHandle++;
    ExtensionState.HostApplications[handle] = std::move(application);
    return handle;
}

void ReleaseHostApplication(int64_t handle)
{
    // Releasing an unknown number does nothing.
    ExtensionState.HostApplications.erase(handle);
}

std::shared_ptr<host::IHostApplication> FindHostApplication(int64_t handle)
{
    auto it = ExtensionState.HostApplications.find(handle);
    // An unknown number gives null.
    return it == ExtensionState.HostApplications.end() ? nullptr : it->second;
}

// --- rules --------------------------------------------------------------------------------

bool ParseDecimal(const std::string& text, int64_t& value)
{
    return ParseNumberText(text, value);
}

std::string RendererTarget(const std::string& rendererPath)
{
    const std::string path = NativeSeparators(rendererPath);
    std::error_code ec;
    // A path that exists is returned as given; an error while checking counts as not existing.
    if (fs::exists(path, ec)) return path;
    // The program's shortcut of the same name: the extension replaced, or
    // appended when the name has none.
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot only counts when it follows the last slash: "D:/bin/render.exe" becomes
    // "D:/bin/render.exe.lnk", while "D:/v1.2/render" becomes "D:/v1.2/render.exe.lnk".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(0, dot) + ".exe.lnk";
    return path + ".exe.lnk";
}

// --- entry points ----------------------------------------------------------------------------

void GiveSketchupWindowHandle(const char* application, const char* mode, const char* styleFolder)
{
    (void)styleFolder; // no style file on this system
    KeepApplication(application);
    if (!ExtensionState.FormsCreated) CreateForms();
    // Mode "0", once trimmed, starts an export; any other text, empty included, shows the material
    // browser.
    if (TrimmedText(Text(mode)) == "0") {
        // A call that arrives while an export pumps messages starts no second one.
        if (ExtensionState.ExportRunning) return;
        ExtensionState.ExportRunning = true;
        // Its destructor clears the flag on every way out of Render, an exception included.
        struct TRunning
        {
            ~TRunning() { ExtensionState.ExportRunning = false; }
        } running;
        ExtensionState.frmMatEditor->View().ShowAndRaise();
        // Lets the shown window paint before the export blocks in Render.
        ExtensionWindows().ProcessMessages();
        ExtensionState.frmMatEditor->Render();
    } else {
        ExtensionState.frmCloudMat->Show();
        ExtensionWindows().ProcessMessages();
    }
}

void ExportCandelorixModel(const char* application, const char* faceCount, const char* suggestedPath,
                           const char* modelPath, const float* camera)
{
    // Copies as many floats as ExportCamera holds, so the caller's array must have at least that
    // many.
    if (camera)
        for (size_t i = 0; i < ExtensionState.ExportCamera.size(); ++i)
            ExtensionState.ExportCamera[i] = static_cast<double>(camera[i]);
    ExtensionState.HostModelPath = Text(modelPath);

    // "D:/out/scene.cxm" presets the folder "D:/out" and the file name "scene.cxm".
    const fs::path suggested(NativeSeparators(Text(suggestedPath)));
    if (ExtensionState.frmMatEditor)
        ExtensionState.frmMatEditor->PresetSaveDialog(suggested.parent_path().string(),
                                                      suggested.filename().string());

    int64_t faces = 0;
    // Text that does not parse or is negative counts as 0 faces; a count above INT32_MAX is cut to
    // INT32_MAX.
    if (!ParseDecimal(Text(faceCount), faces) || faces < 0) faces = 0;
    ExtensionState.TotalFaces = static_cast<int32_t>(faces > INT32_MAX ? INT32_MAX : faces);

    KeepApplication(application);
    // ModelAnnounced is true only when an application, its document and its model are all present.
    ExtensionState.HostDocument =
        ExtensionState.HostApplication ? ExtensionState.HostApplication->Document() : nullptr;
    ExtensionState.HostModel = ExtensionState.HostDocument ? ExtensionState.HostDocument->Model() : nullptr;
    ExtensionState.ModelAnnounced = ExtensionState.HostModel != nullptr;
}

void RunCandelorix(const char* rendererPath)
{
    const std::string program = RendererTarget(Text(rendererPath));
    const std::string model =
        ExtensionState.frmMatEditor ? ExtensionState.frmMatEditor->SaveDialogFileName() : std::string();
    std::string folder;
    // "D:/out/scene.cxm" gives the working folder "D:/out/"; an empty file name leaves the folder
    // empty.
    if (!model.empty()) {
        folder = fs::path(model).parent_path().string();
        if (!folder.empty() && folder.back() != '/') folder += '/';
    }
    // The model file is the one argument, whatever blanks it holds; a start
    // that fails is not reported.
    ProcessLauncher().Start(program, {model}, folder);
}

void SetStatus(const char* text)
{
    // The label changes only once the forms exist, but messages are pumped either way.
    if (ExtensionState.FormsCreated) ExtensionState.frmMatEditor->View().SetLabel(Text(text));
    ExtensionWindows().ProcessMessages();
}

void ShowStatus()
{
    if (ExtensionState.FormsCreated) ExtensionState.frmMatEditor->View().ShowAndRaise();
}

void HideStatus()
{
    if (ExtensionState.FormsCreated) ExtensionState.frmMatEditor->FormClose();
}

void ShowCloudMat()
{
    if (ExtensionState.FormsCreated) ExtensionState.frmCloudMat->Show();
}

void SetFilename(const char* text)
{
    ExtensionState.HostFileName = Text(text);
}

void LibraryUnload()
{
    // Before CreateForms there is nothing to close or destroy.
    if (!ExtensionState.FormsCreated) return;
    if (ExtensionState.frmMatEditor && ExtensionState.frmMatEditor->View().IsShown())
        ExtensionState.frmMatEditor->View().CloseWindow();
    if (ExtensionState.frmCloudMat && ExtensionState.frmCloudMat->Visible())
        ExtensionState.frmCloudMat->Close();
    // The forms are moved out first, so the state's pointers are already null while each form is
    // destroyed.
    auto editor = std::move(ExtensionState.frmMatEditor);
    editor.reset();
    auto browser = std::move(ExtensionState.frmCloudMat);
    browser.reset();
    ExtensionState.FormsCreated = false;
    ExtensionState.HostWindow = 0;
}

void ResetExtension()
{
    LibraryUnload();
    // The fresh state also empties the application map and its numbering.
    ExtensionState = TExtensionState();
}

// --- the material browser -------------------------------------------------------------------------

void UseDownloadedTexture(const std::string& path)
{
    ExtensionState.DownloadedTexturePath = path;
    // Backslashes become '/' before the path is stored and handed to the script's useMaterial.
    for (char& c : ExtensionState.DownloadedTexturePath)
        if (c == '\\') c = '/';
    RubyBridge().CallScript("useMaterial", ExtensionState.DownloadedTexturePath);
}

// The view comes from the windows port in use at construction, so a port must be installed before
// CreateForms to have a real window.
TfrmCloudMat::TfrmCloudMat() : view_(ExtensionWindows().CreateBrowserView()) {}
TfrmCloudMat::~TfrmCloudMat() = default;

void TfrmCloudMat::Show()
{
    view_->ShowAndRaise();
}

void TfrmCloudMat::Close()
{
    view_->CloseWindow();
}

bool TfrmCloudMat::Visible()
{
    return view_->IsShown();
}

} // namespace cx::ext
