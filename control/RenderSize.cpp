#include "control/RenderSize.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "control/Background.h"
#include "control/CameraView.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/Pause.h"
#include "control/RenderPass.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "maths/XKTVectors.h"
#include "scene/Global.h"
#include "scene/ProcessState.h"

namespace cx {

int32_t SizeRule = srSetViewport;

void SetSizeRule(TSizeRule rule)
{
    SizeRule = rule;
    MainForm().SetSizeRuleChecked(rule);
}

double RuleScale(TSizeRule rule)
{
    switch (rule) {
    case srVP200:
        return 2.0;
    case srVP150:
        return 1.5;
    case srVP125:
        return 1.25;
    case srVP100:
        return 1.0;
    case srVP75:
        return 0.75;
    case srVP50:
        return 0.5;
    case srVP25:
        return 0.25;
    default:
        return 0.0;
    }
}

int32_t CentreOffset(int32_t client, int32_t size)
{
    return std::max(0, (client - size) / 2);
}

std::vector<int32_t> StatusPanelWidths(int32_t barWidth, int32_t count, int32_t lastWidth)
{
    std::vector<int32_t> widths(size_t(std::max(count, 0)), lastWidth);
    if (count < 2) return widths;
    const int32_t w = barWidth / count;
    for (int32_t i = 0; i <= count - 2; ++i)
        widths[size_t(i)] = w;
    widths[size_t(count - 2)] /= 2;
    return widths;
}

namespace {

// The view size changes only while no pass runs: a running pass maps its
// pixel positions with the size it started with.
void ChangeViewSize(TDocument& doc, int32_t w, int32_t h)
{
    if (w == doc.Camera.ViewWidth && h == doc.Camera.ViewHeight) {
        UpdateViewGeometry(doc.Camera, w, h);
        return;
    }
    PauseRender(doc, false, true);
    UpdateViewGeometry(doc.Camera, w, h);
    ResumeRender(doc);
}

void RefitBackground(TDocument& doc)
{
    if (!doc.Settings.ShowWatermark) return;
    PauseRender(doc, true, true);
    FitWatermarkImage(doc, CurrentTask.load() == wkNone);
    doc.State.RestartPending = 1;
    ResumeRender(doc);
}

} // namespace

void ComputeViewGeometry(TDocument& doc)
{
    UpdateViewGeometry(doc.Camera, doc.Camera.ViewWidth, doc.Camera.ViewHeight);
}

namespace {

// A fit or auto size that had to wait (a task or a video export held the
// render size): done once they have ended.
bool LayoutDue = false;
// LayoutViews runs: a layout asked for meanwhile (its pause processes the
// window's events) is done after it, not inside it.
int32_t LayoutDepth = 0;
bool LayoutAgain = false;
// The one-time fit a model asked for (-1: its own view fitted into the
// window, 0: the window's size; NoLoadFit: none): the layouts do it again
// until one finds the load ended and the window at rest, so that a model
// opened while the window is resized takes the size the window rests at.
constexpr int32_t NoLoadFit = -2;
int32_t LoadFitDue = NoLoadFit;
const TStateReset resetRenderSizeAtProcessReset{TStateRank::Control, &ResetRenderSizeState};

// Whether the window's size may give the render its size now: not while the
// worker changes the scene, nor while a video export renders its frames at
// the size it began with. A worker that waits for the answer to a question
// of its step ("Swap YZ?", the model unit) changes nothing until it comes:
// the picture behind the question takes the window's size meanwhile, not
// the size a resize left it at before.
bool SizeMayFollowWindow()
{
    const bool workerStill = CurrentTask.load() == wkNone || WorkerAwaitsAnswer();
    return workerStill && !MainState.VideoExportRunning.load();
}

// The render size the window gives under the rule, when it gives one.
std::optional<std::pair<int32_t, int32_t>> SizeTheWindowGives(const TDocument& doc, int32_t cw, int32_t ch)
{
    if (LoadFitDue == -1 && MainState.ModelViewWidth > 0 && MainState.ModelViewHeight > 0) {
        const double bw = MainState.ModelViewWidth, bh = MainState.ModelViewHeight;
        const double scale = std::min(cw / bw, ch / bh);
        return std::pair(std::max(TruncToInt(bw * scale), 1), std::max(TruncToInt(bh * scale), 1));
    }
    if (SizeRule != srFitWindow && SizeRule != srAutoSize && LoadFitDue == NoLoadFit) return std::nullopt;
    int32_t w = cw;
    if (doc.Settings.ShowWatermark && (w % 2) != 0) --w;
    // a minimised window has no client area: keep a drawable size
    return std::pair(std::max(w, 1), std::max(ch, 1));
}

void LayoutOnce(TDocument& doc, bool sizeNow)
{
    IMainForm& form = MainForm();
    form.PlaceViews(0, 0, 1, 1);
    int32_t cw = 0, ch = 0;
    form.ViewAreaClientSize(cw, ch);
    const std::optional<std::pair<int32_t, int32_t>> size = SizeTheWindowGives(doc, cw, ch);
    if (size && (sizeNow || SizeMayFollowWindow())) {
        LayoutDue = false;
        if (LoadFitDue != NoLoadFit && CurrentTask.load() == wkNone && !form.WindowResizing())
            LoadFitDue = NoLoadFit;
        const bool changed = size->first != doc.Camera.ViewWidth || size->second != doc.Camera.ViewHeight;
        ChangeViewSize(doc, size->first, size->second);
        RefitBackground(doc);
        // (the same size shows the same picture: no pass for it)
        if (changed) RedrawPreview(doc);
    } else {
        if (size) LayoutDue = true;
        ComputeViewGeometry(doc);
        RefitBackground(doc);
    }
    form.PlaceViews(CentreOffset(cw, doc.Camera.ViewWidth), CentreOffset(ch, doc.Camera.ViewHeight),
                    doc.Camera.ViewWidth, doc.Camera.ViewHeight);
    form.SetSizeCaption(std::to_string(doc.Camera.ViewWidth) + "x" + std::to_string(doc.Camera.ViewHeight));
}

void Layout(TDocument& doc, bool sizeNow)
{
    if (LayoutDepth > 0) {
        LayoutAgain = true;
        return;
    }
    ++LayoutDepth;
    do {
        LayoutAgain = false;
        LayoutOnce(doc, sizeNow);
        sizeNow = false;
    } while (LayoutAgain);
    --LayoutDepth;
}

} // namespace

void LayoutViews(TDocument& doc)
{
    Layout(doc, false);
}

bool LayoutRunning()
{
    return LayoutDepth > 0;
}

void LayoutViewsIfDue(TDocument& doc)
{
    if ((LayoutDue || LoadFitDue != NoLoadFit) && SizeMayFollowWindow()) Layout(doc, false);
}

void WindowRested(TDocument& doc)
{
    LayoutViewsIfDue(doc);
}

void AnswerWindowsChanged(TDocument& doc, int32_t open)
{
    SetAnswerWindowsOpen(open);
    // A load's question opened: a size the window gave while the load ran is
    // taken behind it now, once its window runs, not when it is answered.
    if (WorkerAwaitsAnswer() && (LayoutDue || LoadFitDue != NoLoadFit))
        PostFor(doc, [&doc] { LayoutViewsIfDue(doc); });
}

void ForgetLoadFit()
{
    LoadFitDue = NoLoadFit;
}

std::string RenderSizeLimitMessage(int32_t width, int32_t height, int32_t fittedWidth, int32_t fittedHeight)
{
    return "A render of " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels is larger than the render buffers can hold (" + FormatThousands(MaxRenderPixels) +
           " pixels, at most " + std::to_string(MaxRenderSide) + " on a side).\r\nThe render size is " +
           std::to_string(fittedWidth) + " x " + std::to_string(fittedHeight) + " instead.";
}

void SetRenderSize(TDocument& doc, int32_t width, int32_t height)
{
    width = std::max(width, 1);
    height = std::max(height, 1);
    // A size from a file or a percentage of one is held to the budget here,
    // before any buffer is made for it.
    int32_t w = width, h = height;
    if (FitRenderSizeToBudget(w, h)) {
        MainWindow().ShowMessageDialog(RenderSizeLimitMessage(width, height, w, h), mtWarning, mbOK);
        width = w;
        height = h;
    }
    // a size set (by a file, the user, render data) is no fit that the
    // window may change any more (ApplyViewSize asks for one after it)
    ForgetLoadFit();
    if (width == doc.Camera.ViewWidth && height == doc.Camera.ViewHeight) return;
    PauseRender(doc, false, true);
    UpdateViewGeometry(doc.Camera, width, height);
    doc.State.KeepRenderBuffer = false;
    LayoutViews(doc);
    ComputeViewGeometry(doc);
    doc.State.PassCount = 0;
    doc.State.PassThreadsDone = 0;
    doc.State.RestartPending = 1;
    ResumeRender(doc);
}

void ScaleRenderSize(TDocument& doc, double scale)
{
    int32_t bw = MainState.ModelViewWidth, bh = MainState.ModelViewHeight;
    if (bw <= 0 || bh <= 0)
        MainForm().ViewAreaClientSize(bw, bh); // no base size known: the view area is 100 %
    SetRenderSize(doc, TruncToInt(bw * scale), TruncToInt(bh * scale));
}

void FitModelViewToWindow(TDocument& doc)
{
    int32_t cw = 0, ch = 0;
    MainForm().ViewAreaClientSize(cw, ch);
    SetSizeRule(srSetViewport);
    const int32_t bw = MainState.ModelViewWidth, bh = MainState.ModelViewHeight;
    if (bw <= 0 || bh <= 0) {
        // no base size: fit to the view area
        SetRenderSize(doc, cw, ch);
        return;
    }
    ScaleRenderSize(doc, std::min(double(cw) / bw, double(ch) / bh));
}

void acVPFitWindowExecute(TDocument& doc)
{
    ForgetLoadFit();
    SetSizeRule(srFitWindow);
    // asked for (by the user, or by the model through the worker, which
    // waits meanwhile): the size follows the window now
    Layout(doc, true);
    SetSizeRule(srSetViewport);
}

void acVPAutoSizeExecute(TDocument& doc)
{
    ForgetLoadFit();
    SetSizeRule(srAutoSize);
    Layout(doc, true);
}

void acVPPercentExecute(TDocument& doc, TSizeRule rule)
{
    ForgetLoadFit();
    SetSizeRule(rule);
    ScaleRenderSize(doc, RuleScale(rule));
}

void ApplyViewSize(TDocument& doc, int32_t viewSize)
{
    switch (viewSize) {
    case -1:
        FitModelViewToWindow(doc);
        break;
    case 0:
        acVPFitWindowExecute(doc);
        break;
    case 1:
        acVPAutoSizeExecute(doc);
        break;
    case 25:
        acVPPercentExecute(doc, srVP25);
        break;
    case 50:
        acVPPercentExecute(doc, srVP50);
        break;
    case 75:
        acVPPercentExecute(doc, srVP75);
        break;
    case 100:
        acVPPercentExecute(doc, srVP100);
        break;
    case 125:
        acVPPercentExecute(doc, srVP125);
        break;
    case 150:
        acVPPercentExecute(doc, srVP150);
        break;
    case 200:
        acVPPercentExecute(doc, srVP200);
        break;
    default:
        break;
    }
    // a one-time fit follows the window while it is resized; a size of the
    // model's own, or a rule that holds from now on, does not
    LoadFitDue = viewSize == -1 || viewSize == 0 ? viewSize : NoLoadFit;
    RunState.RenderActive = false;
}

void ResetRenderSizeState()
{
    SizeRule = srSetViewport;
    LayoutDue = false;
    LayoutAgain = false;
    LoadFitDue = NoLoadFit;
}

} // namespace cx
