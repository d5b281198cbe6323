// Playing, recording and exporting the camera animation. Three states
// exclude each other: playing (HoldPreviewRedraw), recording
// (CameraPathRunning) and exporting (VideoExportRunning); each action
// refuses to start while one is set.
//
// Playing and recording run on a clock thread that only keeps time: every
// camera change, status text and frame append runs on the main thread,
// handed over through MainThread(). The export runs on the main thread and
// keeps the windows alive by processing messages while the draw threads
// render.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cx {

class TXKTSingleImage;
struct TDocument;

extern std::atomic<int32_t> VideoFrameRate; // 0 until the first recording or export
// The stop of the animation action, kept until the state it stopped has
// ended (the pass start clears StopRequested, so a stop pressed while a
// frame renders would otherwise be lost).
extern std::atomic<bool> AnimStopRequested;

// What the animation asks of the windows beyond the main form, and the
// main window's animation actions as the settings frames reach them.
class IAnimationForm
{
  public:
    virtual ~IAnimationForm() = default;
    // The hint bar under the view.
    virtual void SetHintText(const std::string& text) = 0;
    // The state of "Play animation".
    virtual bool PlayActionEnabled(const TDocument& doc) = 0;
    // "Play animation" and "Save animation to video file" (its dialog first).
    virtual void PlayAnimation(TDocument& doc) = 0;
    virtual void SaveAnimation() = 0;
};

class THeadlessAnimationForm : public IAnimationForm
{
  public:
    std::vector<std::string> hints;
    int saves = 0;
    void SetHintText(const std::string& text) override { hints.push_back(text); }
    // as the action states would set it
    bool PlayActionEnabled(const TDocument& doc) override;
    void PlayAnimation(TDocument& doc) override;
    void SaveAnimation() override { ++saves; }
};

void InstallAnimationForm(IAnimationForm* form); // nullptr: the headless one
IAnimationForm& AnimationForm();
THeadlessAnimationForm& HeadlessAnimationForm();

// The OpenGL preview as the video export uses it: one paint with the
// current camera, read back as width x height pixels (B, G, R, A bytes, top
// row first) into `image`. Installed by the preview when it exists.
class IPreviewCapture
{
  public:
    virtual ~IPreviewCapture() = default;
    virtual bool PaintAndCapture(int32_t width, int32_t height, TXKTSingleImage& image) = 0;
};
void InstallPreviewCapture(IPreviewCapture* capture); // nullptr: none
IPreviewCapture* PreviewCapture();

bool AnimationStateActive(const TDocument& doc);

void acPlayAnimExecute(TDocument& doc);   // "Play animation"
void acRecordAnimExecute(TDocument& doc); // "Record animation"
void acStopAnimExecute(TDocument& doc);   // "Stop animation"; nothing while no state is active

// The clock thread of playing or recording runs (main thread).
bool AnimationClockRunning();
// Ends a playing or recording clock and waits until it has ended, running
// the main thread's pending work meanwhile (closing; tests).
void StopAnimationAndWait();

// The status text of a playing frame: its key's name and the next key's.
std::string PlayHintText(const TDocument& doc, int32_t keyIndex);

// Back to the start values (tests).
void ResetAnimationState();

} // namespace cx
