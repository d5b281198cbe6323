// The render size (ViewWidth x ViewHeight), the rules that choose it, and the
// placement of the views in the view area. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cx {

struct TDocument;

// The ticked size action.
enum TSizeRule : int32_t {
    srSetViewport = 0, // "Set Viewport..."
    srFitWindow,       // "Fit to view": fits once
    srAutoSize,        // "Auto Size": follows every resize
    srVP200,
    srVP150,
    srVP125,
    srVP100,
    srVP75,
    srVP50,
    srVP25,
};
extern int32_t SizeRule;
// Ticks the rule in the window's menu as it takes it.
void SetSizeRule(TSizeRule rule);
// The size rule and the layouts' state back to their start values (a fresh
// run, a test's start; ResetProcessState runs it too).
void ResetRenderSizeState();

// The one way to change the render size with a restart; the same size does
// nothing. Sizes below 1 are taken as 1; a size beyond the render limits
// (render/Camera.h) is brought within them, with a warning.
void SetRenderSize(TDocument& doc, int32_t width, int32_t height);
std::string RenderSizeLimitMessage(int32_t width, int32_t height, int32_t fittedWidth, int32_t fittedHeight);
// Recomputes the view geometry derived from the render size (render/Camera.h).
void ComputeViewGeometry(TDocument& doc);
// Layout of the views for the current rule (the view area's resize event).
// While the worker runs a task or a video export renders, "Fit to view" and
// "Auto Size" leave the render size as it is and are done once they end
// (LayoutViewsIfDue). A layout asked for while one runs (its pause processes
// the window's events) follows it instead of running inside it.
void LayoutViews(TDocument& doc);
void LayoutViewsIfDue(TDocument& doc);
// The window has come to rest after a resize: a one-time fit that a model
// asked for meanwhile (ApplyViewSize -1 or 0) is done once more, at the size
// the window rests at, when the load has ended (else at its end).
void WindowRested(TDocument& doc);
// The windows that wait for an answer open now (message boxes, dialogs; the
// window counts them as they show and hide). One that a load's step asks
// holds the worker still: the picture behind it takes the size the window
// gives, at once.
void AnswerWindowsChanged(TDocument& doc, int32_t open);
// A size was set that no fit of the model's may change any more (a settings
// file's, the user's, render data's; SetRenderSize does it).
void ForgetLoadFit();
bool LayoutRunning();
void ScaleRenderSize(TDocument& doc, double scale);
void FitModelViewToWindow(TDocument& doc);
// The worker's size step: -1 fit the base size into the window, 0 fit to
// view, 1 auto size, 25..200 percent of the base size; other values nothing.
void ApplyViewSize(TDocument& doc, int32_t viewSize);

void acVPFitWindowExecute(TDocument& doc);
void acVPAutoSizeExecute(TDocument& doc);
void acVPPercentExecute(TDocument& doc, TSizeRule rule); // srVP200 .. srVP25

// Size of a percentage rule (2.0 for srVP200 ...); 0 for the others.
double RuleScale(TSizeRule rule);
// Left or top of a view of `size` centred in `client` (0 when larger).
int32_t CentreOffset(int32_t client, int32_t size);
// Widths of the status-bar panels for a bar of `barWidth` pixels.
std::vector<int32_t> StatusPanelWidths(int32_t barWidth, int32_t count, int32_t lastWidth);

} // namespace cx
