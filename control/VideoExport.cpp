#include "control/VideoExport.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>
#include <vector>

#include "codecs/VecImage.h"
#include "control/CameraAnimation.h"
#include "control/CameraPath.h"
#include "control/CameraView.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "formats/MjpegAviWriter.h"
#include "render/RenderSession.h"
#include "render/Renderer.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/Global.h"
#include "scene/ProcessState.h"
#include "scene/SunState.h"
#include "store/AtomicFile.h"

namespace cx {

uint64_t VideoSizeLimit = TAVICreator::DefaultSizeLimit;

namespace {

const TStateReset resetVideoSizeLimitAtProcessReset{TStateRank::Control,
                                                    [] { VideoSizeLimit = TAVICreator::DefaultSizeLimit; }};

// Commands that waited for the export's end (main thread).
std::vector<std::function<void()>> AfterExport;

// A worker step that only shows a dialog (a version check's answer) leaves
// the scene and the render to the export; a queue waits for its first step.
bool LeavesTheExportAlone(int32_t task)
{
    return task == wkNone || task == wkWait || task == wkNewVersion || task == wkNoNewVerDlg ||
           task == wkGetVerErrDlg;
}

bool ExportStopped(const TPassControl& control)
{
    // a model task started meanwhile takes the scene away from the export
    return AnimStopRequested.load() || control.StopRequested.load() || control.AbortRequested.load() ||
           !LeavesTheExportAlone(CurrentTask.load());
}

bool SameView(const TVec3& a, const TVec3& b)
{
    return std::fabs(a.x - b.x) < 0.0001f && std::fabs(a.y - b.y) < 0.0001f && std::fabs(a.z - b.z) < 0.0001f;
}

void WaitForPass()
{
    while (RunState.DrawThreadsRunning.load(std::memory_order_acquire) > 0) {
        MainWindow().ProcessMessages();
        if (RunState.DrawThreadsRunning.load(std::memory_order_acquire) > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Renders the current camera to `samples` passes from an empty buffer.
// False when no pass could start or a stop came.
bool RenderFrame(TDocument& doc, const TPassControl& control, int32_t samples)
{
    while (doc.State.PassCount.load() < samples && !ExportStopped(control)) {
        const int32_t before = doc.State.PassCount.load();
        StartPass(doc);
        const bool started = RunState.DrawThreadsRunning.load(std::memory_order_acquire) > 0;
        WaitForPass();
        StatusTimerTick(doc);
        // the frame's share done, not the pass's
        MainForm().SetFrameProgress(VideoFrameProgressText(doc.State.PassCount.load(), samples));
        if (!started && doc.State.PassCount.load() == before) return false;
    }
    return !ExportStopped(control);
}

bool SameSun(const TSunState& a, const TSunState& b)
{
#define CX_SAME(type, name, value)                                                                           \
    if (!(a.name == b.name)) return false;
    CX_SUN_STATE(CX_SAME)
#undef CX_SAME
    return true;
}

// What the frames of an export move: the render size (rounded to even), the
// camera of each frame and, with dated keys, the sun's date, time and place.
// The export gives them back as they were when it ends, however it ends, so
// that nothing of its last frame stays behind (nor is saved with the model's
// settings).
struct TExportOrigin
{
    explicit TExportOrigin(TDocument& d) : doc(d) {}

    TDocument& doc;
    int32_t width = doc.Camera.ViewWidth, height = doc.Camera.ViewHeight;
    TVec3 eye = doc.Camera.CameraOrigin, angles = doc.Camera.CameraDirection;
    float fov = doc.Camera.FOV;
    int32_t xray = doc.Settings.AutoHideLevel;
    bool sectionCuts = doc.Camera.SectionCuts;
    TSunState sun = doc.Sun;
    bool directSunAngles = doc.Settings.DirectSunAngles;
    TVec3 sunColor = doc.Settings.SunColor, skyColor = doc.Settings.SkyColor,
          horizonColor = doc.Settings.HorizonColor;

    void Restore() const
    {
        if (doc.Camera.ViewWidth != width || doc.Camera.ViewHeight != height)
            SetRenderSize(doc, width, height);
        doc.Settings.AutoHideLevel = xray;
        doc.Camera.SectionCuts = sectionCuts;
        if (doc.Camera.FOV != fov) {
            doc.Camera.FOV = fov;
            ApplyFieldOfView(doc.Camera);
        }
        // (after the field of view, which moves the eye along its axis)
        SetCamera(doc, eye, angles);
        if (!SameSun(doc.Sun, sun) || doc.Settings.DirectSunAngles != directSunAngles) {
            doc.Sun = sun;
            doc.Settings.DirectSunAngles = directSunAngles;
            ComputeSunPosition(doc);
            UpdateSunSkyColors(doc);
            doc.State.SkyDirty = true;
        }
        // a colour picked by hand stays as it was
        doc.Settings.SunColor = sunColor;
        doc.Settings.SkyColor = skyColor;
        doc.Settings.HorizonColor = horizonColor;
        doc.State.SunChanged = false;
        doc.State.RestartPending = 1;
    }
};

std::string FrameCountText(int32_t frames)
{
    return frames == 1 ? "1 frame" : std::to_string(frames) + " frames";
}

} // namespace

int32_t VideoFrameTime(int32_t framesPerSecond)
{
    return 1000 / ClampFramesPerSec(framesPerSecond);
}

void SetVideoExportHeld(bool held)
{
    MainState.VideoExportHeld = held;
    if (MainState.VideoExportRunning) MainForm().SetStatusLabel(RunningStatusText());
}

void RunAfterVideoExport(std::function<void()> fn)
{
    if (!fn) return;
    if (!MainState.VideoExportRunning) {
        fn();
        return;
    }
    AfterExport.push_back(std::move(fn));
}

void RunCommandsAfterVideoExport()
{
    std::vector<std::function<void()>> after;
    after.swap(AfterExport);
    for (auto& fn : after)
        fn();
}

std::string VideoFileProposal(const std::string& modelFileName)
{
    std::string name = modelFileName;
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

std::string TimeLeftText(uint64_t milliseconds)
{
    const uint64_t seconds = (milliseconds + 999) / 1000;
    if (seconds < 60) return "about " + std::to_string(std::max<uint64_t>(seconds, 1)) + " sec left";
    const uint64_t minutes = (seconds + 30) / 60;
    if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
    return "about " + std::to_string(minutes / 60) + " hr " + std::to_string(minutes % 60) + " min left";
}

std::string VideoFrameStatusText(int32_t frame, int32_t frames, int32_t done, uint32_t elapsed)
{
    std::string text = "Frame: " + std::to_string(frame) + "/" + std::to_string(frames);
    if (done > 0 && frames > done)
        text += ", " + TimeLeftText(uint64_t(elapsed) * uint64_t(frames - done) / uint64_t(done));
    return text;
}

std::string VideoFrameProgressText(int32_t passes, int32_t samples)
{
    if (samples < 1) samples = 1;
    return "This frame: " + std::to_string(std::clamp(passes, 0, samples) * 100 / samples) + "%";
}

TVideoExportResult ExportVideo(TDocument& doc, const std::string& fileName)
{
    return ExportVideo(doc, fileName, GetTickCount32);
}

TVideoExportResult ExportVideo(TDocument& doc, const std::string& fileName,
                               const std::function<uint32_t()>& clock)
{
    TPassControl& control = doc.Session().Control;
    TVideoExportResult result;
    if (AnimationStateActive(doc)) return result;
    control.StopRequested = false;
    control.AbortRequested = false;
    AnimStopRequested = false;
    MainState.VideoExportRunning = true;
    // the export starts every pass itself
    RunState.ContinueRendering = false;
    MainWindow().SetIdleTimerEnabled(false);
    // A pass still drawing (a preview's, a render's) ends before the first
    // frame moves the camera it reads.
    WaitForPass();
    UpdateActionStates(doc);
    const TExportOrigin origin(doc);
    bool framesRendered = false;
    constexpr float far = 3.4e38f;
    TVec3 lastEye{far, far, far, 0}, lastAngles{far, far, far, 0};
    MainForm().SetStatusLabel("Rendering");
    MainForm().SetProgressMax(100);
    MainForm().SetProgressPosition(100);

    // JPEG frames of odd sizes are not what players expect: round down.
    const int32_t width = std::max(doc.Camera.ViewWidth, 0) & ~1;
    const int32_t height = std::max(doc.Camera.ViewHeight, 0) & ~1;
    if (VideoFrameRate == 0) VideoFrameRate = ClampFramesPerSec(doc.Settings.FramesPerSec);
    const int32_t quality = std::clamp(doc.Settings.VideoQuality, 1, 100);
    TAVICreator avi;
    avi.SetSizeLimit(VideoSizeLimit);
    std::string message;
    TMsgDlgType messageKind = mtError;
    // never over a file this run reads (the model, a texture, ...)
    const std::string overInput = OutputReplacesInput(fileName);
    if (!overInput.empty()) {
        result.error = overInput;
        message = "Unable to create the video file " + fileName + "\n" + overInput;
    } else if (!avi.Create(fileName, width, height, VideoFrameTime(VideoFrameRate), quality)) {
        result.error = avi.ErrorText();
        message = "Unable to create the video file " + fileName + "\n" + result.error +
                  (avi.ReplacesEarlier() ? "\nThe earlier file was kept as it was." : "");
    } else {
        result.created = true;
        if (width != doc.Camera.ViewWidth || height != doc.Camera.ViewHeight)
            SetRenderSize(doc, width, height);
        RunState.RenderStartTick = GetTickCount32();
        MainWindow().SetStatusTimerEnabled(false);
        const int32_t samples = std::max(doc.Settings.SamplesPerFrame, 1);
        std::vector<uint8_t> jpeg;
        TXKTSingleImage capture;
        const uint32_t started = clock();
        for (int32_t i = 0; MainState.VideoExportRunning && !ExportStopped(control); ++i) {
            if (!GoToAnimFrame(doc, i)) break;
            // frames counted from 1, as the player counts them; the time
            // left at the pace of the frames done
            MainWindow().SetStatusPanels(
                {VideoFrameStatusText(i + 1, doc.State.AnimFrameCount.load(), i, clock() - started)}, 3);
            MainForm().SetFrameProgress(VideoFrameProgressText(0, samples));
            // A frame whose camera and sun did not move repeats the last
            // picture without rendering it again.
            const bool same = !jpeg.empty() && !doc.State.SunChanged &&
                              SameView(doc.Camera.CameraDirection, lastAngles) &&
                              SameView(doc.Camera.CameraOrigin, lastEye);
            if (!same) {
                lastEye = doc.Camera.CameraOrigin;
                lastAngles = doc.Camera.CameraDirection;
                doc.State.PassCount = 0;
                doc.State.PassThreadsDone = 0;
                doc.State.RestartPending = 1;
                IPreviewCapture* preview = MainWindow().PreviewVisible() ? PreviewCapture() : nullptr;
                framesRendered = true;
                bool rendered = true;
                if (!preview) rendered = RenderFrame(doc, control, samples);
                if (ExportStopped(control)) {
                    result.stopped = true;
                    break;
                }
                if (!rendered) {
                    result.error = "No render pass could start.";
                    message = "Unable to render the animation frames.";
                    break;
                }
                try {
                    TXKTSingleImage* source = &doc.Session().Film.DisplayImage;
                    if (preview) {
                        if (!preview->PaintAndCapture(width, height, capture))
                            throw ImageError("the preview gave no picture");
                        source = &capture;
                    }
                    if (source->Width() != width || source->Height() != height)
                        throw ImageError("the picture is not of the video's size");
                    source->JpegQuality = quality;
                    jpeg = source->SaveToMemory("jpg");
                } catch (const std::exception& e) {
                    result.error = e.what();
                    message = std::string("Unable to encode the animation frame: ") + e.what();
                    break;
                }
            } else if (ExportStopped(control)) {
                result.stopped = true;
                break;
            }
            if (!avi.AddFrame(jpeg)) {
                const int32_t kept = int32_t(avi.FrameCount());
                switch (avi.LastRefusal()) {
                case TAVICreator::TRefusal::SizeLimit:
                    messageKind = mtInformation;
                    message =
                        "The video file has reached the size limit of the AVI format. It holds the first " +
                        FrameCountText(kept) + ".";
                    break;
                case TAVICreator::TRefusal::IndexFull:
                    messageKind = mtInformation;
                    message = "The video file holds as many frames as an AVI index can take: the first " +
                              FrameCountText(kept) + ".";
                    break;
                default:
                    result.error = avi.ErrorText();
                    message = "Unable to write the video file " + fileName + "\n" + result.error +
                              (avi.Salvaged()          ? "\nIt holds the first " + FrameCountText(kept) + "."
                               : avi.ReplacesEarlier() ? "\nThe earlier file was kept as it was."
                                                       : "\nThe file was removed.");
                    break;
                }
                break;
            }
            MainForm().SetProgressPosition(100);
        }
        if (ExportStopped(control)) result.stopped = true;
        result.frames = int32_t(avi.FrameCount());
        if (avi.Opened()) {
            // a video without frames is no video: leave no empty file behind
            if (result.frames == 0)
                avi.Close(true);
            else
                result.completed = avi.Close(false);
            if (result.frames > 0 && !result.completed) {
                result.error = avi.ErrorText();
                message = "Unable to write the video file " + fileName + "\n" + result.error +
                          (avi.ReplacesEarlier() ? "\nThe earlier file was kept as it was." : "");
                messageKind = mtError;
            }
        } else {
            result.completed = avi.Salvaged();
        }
        if (!result.completed) result.frames = 0;
    }

    // The export ends with its passes: none of its draw threads outlives it.
    WaitForPass();
    origin.Restore();
    MainWindow().SetStatusTimerEnabled(false);
    MainWindow().SetStatusPanels({""}, 3);
    MainForm().SetFrameProgress("");
    MainState.VideoExportRunning = false;
    control.StopRequested = false;
    control.AbortRequested = false;
    AnimStopRequested = false;
    MainWindow().SetIdleTimerEnabled(false);
    UpdateActionStates(doc);
    MainForm().SetStatusLabel("Ready");
    MainForm().SetProgressPosition(0);
    // the view as it was before the export (and the window's size, when the
    // size rule follows the window and it was resized meanwhile), drawn
    // again when a frame took its place
    LayoutViewsIfDue(doc);
    if (framesRendered) PostFor(doc, [&doc] { RedrawPreview(doc); });
    if (!message.empty()) MainWindow().ShowMessageDialog(message, messageKind, mbOK);
    RunCommandsAfterVideoExport();
    return result;
}

} // namespace cx
