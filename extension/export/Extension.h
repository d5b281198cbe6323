#pragma once
// The host extension's entry points and its library-wide state.
//
// The host script calls the exported C functions (CandelorixExtension.cpp),
// which land here. Everything runs on the host's Ruby thread. On this system
// the windows have no owner: there is no host window to search for and no
// style file to load, and every text is UTF-8.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "extension/export/ExtensionPorts.h"
#include "extension/export/HostModel.h"

namespace cx::ext {

class TfrmMatEditor;
class TfrmCloudMat;

// --- library-wide state -----------------------------------------------------------------
// The host applications the exports know by number (see RegisterHostApplication).
using THostApplicationTable = std::map<int64_t, std::shared_ptr<host::IHostApplication>>;
// Field of view, eye x y z, direction x y z of the host's view.
using TExportCamera = std::array<double, 7>;

// X(type, name, start value): the one list of the library's state. It makes
// the members of TExtensionState, their start values and the reset
// (ResetExtension).
#define CX_EXTENSION_STATE(X)                                                                                \
    /* True once the first GiveSketchupWindowHandle created both windows. */                                 \
    X(bool, FormsCreated, false)                                                                             \
    /* The host's main window; always 0 here (the windows have no owner). */                                 \
    X(uintptr_t, HostWindow, 0)                                                                              \
    /* The host objects of the export: the application handed in, its */                                     \
    /* document and its model. Kept apart, so that a model is never taken */                                 \
    /* for an application. */                                                                                \
    X(std::shared_ptr<host::IHostApplication>, HostApplication, nullptr)                                     \
    X(std::shared_ptr<host::IHostDocument>, HostDocument, nullptr)                                           \
    X(std::shared_ptr<host::IHostModel>, HostModel, nullptr)                                                 \
    /* The host model's own file, written as the model file's origin. */                                     \
    X(std::string, HostModelPath, std::string())                                                             \
    /* Faces the script announced for the export (progress denominator). */                                  \
    X(int32_t, TotalFaces, 0)                                                                                \
    X(TExportCamera, ExportCamera, TExportCamera())                                                          \
    /* Kept by SetFilename; nothing reads it. */                                                             \
    X(std::string, HostFileName, std::string())                                                              \
    /* Set by the status window's cancel button; cleared at the start of */                                  \
    /* every export. */                                                                                      \
    X(bool, ExportCancel, false)                                                                             \
    /* An export is running (a second one asked for meanwhile is ignored). */                                \
    X(bool, ExportRunning, false)                                                                            \
    /* ExportCandelorixModel named a model during the running export. */                                     \
    X(bool, ModelAnnounced, false)                                                                           \
    /* The two windows, made by the first GiveSketchupWindowHandle. */                                       \
    X(std::unique_ptr<TfrmMatEditor>, frmMatEditor, nullptr)                                                 \
    X(std::unique_ptr<TfrmCloudMat>, frmCloudMat, nullptr)                                                   \
    /* The path of the last texture the browser extracted for the host script. */                            \
    X(std::string, DownloadedTexturePath, std::string())                                                     \
    /* The host applications the exports know by number, and the next number. */                             \
    X(THostApplicationTable, HostApplications, THostApplicationTable())                                      \
    X(int64_t, NextHostHandle, 1)

struct TExtensionState
{
    // (made and ended where the windows' types are complete)
    TExtensionState();
    ~TExtensionState();
    TExtensionState& operator=(TExtensionState&&) noexcept;
#define CX_FIELD(type, name, value) type name{value};
    CX_EXTENSION_STATE(CX_FIELD)
#undef CX_FIELD
};
extern TExtensionState ExtensionState;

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
// Back to the state of a freshly loaded library (tests): the windows closed
// and freed, then every member of ExtensionState at its start value.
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
