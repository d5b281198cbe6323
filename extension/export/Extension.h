#pragma once
// The host extension's entry points and its library-wide state.
//
// The host script calls the exported C functions (CandelorixExtension.cpp),
// which land here. Everything runs on the host's Ruby thread. On this system
// the windows have no owner: there is no host window to search for and no
// style file to load, and every text is UTF-8.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "extension/export/ExtensionPorts.h"
#include "extension/export/HostModel.h"

namespace cx::ext {

class TfrmMatEditor;
class TfrmCloudMat;

// --- library-wide state -----------------------------------------------------------------
// True once the first GiveSketchupWindowHandle created both windows.
extern bool FormsCreated;
// The host's main window; always 0 here (the windows have no owner).
extern uintptr_t HostWindow;
// The host objects of the export: the application handed in, its document and
// its model. Kept apart, so that a model is never taken for an application.
extern std::shared_ptr<host::IHostApplication> HostApplication;
extern std::shared_ptr<host::IHostDocument> HostDocument;
extern std::shared_ptr<host::IHostModel> HostModel;
// The host model's own file, written as the model file's origin.
extern std::string HostModelPath;
// Faces the script announced for the export (progress denominator).
extern int32_t TotalFaces;
// Field of view, eye x y z, direction x y z of the host's view.
extern std::array<double, 7> ExportCamera;
// Kept by SetFilename; nothing reads it.
extern std::string HostFileName;
// Set by the status window's cancel button; cleared at the start of every export.
extern bool ExportCancel;
// An export is running (a second one asked for meanwhile is ignored).
extern bool ExportRunning;
// ExportCandelorixModel named a model during the running export.
extern bool ModelAnnounced;

extern std::unique_ptr<TfrmMatEditor> frmMatEditor;
extern std::unique_ptr<TfrmCloudMat> frmCloudMat;

// --- entry points (the exports' bodies) -------------------------------------------------
void GiveSketchupWindowHandle(const char* application, const char* mode, const char* styleFolder);
void ExportCandelorixModel(const char* application, const char* faceCount, const char* suggestedPath,
                           const char* modelPath, const float* camera);
void RunCandelorix(const char* rendererPath);
void SetStatus(const char* text);
void ShowStatus();
void HideStatus();
void ShowCloudMat();
void SetFilename(const char* text);

// Closes and frees both windows; called before the host's Ruby goes away.
void LibraryUnload();
// Back to the state of a freshly loaded library (tests).
void ResetExtension();

// --- host objects by number -------------------------------------------------------------
// The host hands its application to the exports as a decimal number. Here that
// number names an entry of this table; it is never taken for an address.
int64_t RegisterHostApplication(std::shared_ptr<host::IHostApplication> application);
void ReleaseHostApplication(int64_t handle);
std::shared_ptr<host::IHostApplication> FindHostApplication(int64_t handle);

// --- pure rules, for the tests ------------------------------------------------------------
// The renderer's path as the host gives it, made a path of this system; when
// no file is there, the shortcut of the same name (".exe.lnk").
std::string RendererTarget(const std::string& rendererPath);
// A decimal integer with optional blanks around it and an optional sign.
bool ParseDecimal(const std::string& text, int64_t& value);

// --- the online material browser ----------------------------------------------------------
// The path of the last texture the browser extracted for the host script.
extern std::string DownloadedTexturePath;
// The browser extracted a texture: it becomes DownloadedTexturePath and goes
// to the script's useMaterial as a string (never as Ruby source).
void UseDownloadedTexture(const std::string& path);

// The browser window (the library's index, a preview, "Use this texture").
class TfrmCloudMat
{
  public:
    TfrmCloudMat();
    ~TfrmCloudMat();
    void Show();
    void Close();
    bool Visible();

  private:
    std::unique_ptr<IBrowserView> view_;
};

} // namespace cx::ext
