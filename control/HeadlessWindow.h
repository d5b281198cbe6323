// The main window without widgets: the core's own routines behind the
// window port (redraw, render size, message pump), the widget parts recorded.
// Used by the tests of the passes and the worker and by command-line use.
#pragma once

#include "control/WindowPorts.h"
#include "scene/Document.h"

namespace cx {

class TCoreMainWindow : public THeadlessMainWindow
{
  public:
    explicit TCoreMainWindow(TDocument& doc) : doc_(doc) { ShowDocument(&doc); }
    void RedrawPreview() override;
    void SetRenderSize(int32_t width, int32_t height) override;
    void SetSoftwareViewSize(int32_t width, int32_t height) override;
    void ProcessMessages() override;

  private:
    TDocument& doc_;
};

// Installs the document's own core window and main-thread worker reports
// (which leave their ports when it goes), the headless form, file dialogs
// and loop (adopted by the calling thread), and resets the run state and the document's.
void InstallHeadlessApp(TDocument& doc);

} // namespace cx
