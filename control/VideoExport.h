// The video export: every frame of the camera path rendered with the
// progressive renderer to the samples asked for (or painted once by the
// OpenGL preview when that is shown), encoded as JPEG and appended to a
// Motion-JPEG AVI file. Runs on the main thread; the windows stay alive
// because it processes messages while the draw threads render.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace cx {

struct TDocument;

struct TVideoExportResult
{
    bool created = false;   // the file was made
    bool completed = false; // the file was completed with the frames below
    int32_t frames = 0;     // frames in the file
    bool stopped = false;   // "Stop animation" (or a stop) ended it
    std::string error;      // why it ended early, if it failed
};

// The frame time of the file: whole milliseconds, as the format keeps it
// (30 frames per second play at 30.3).
int32_t VideoFrameTime(int32_t framesPerSecond);

// The save action once its file is chosen, over the document's animation
// frames; the document's size, camera and sun are given back as they were
// when it ends. Refuses (nothing done) while an animation state is active.
// `clock` gives milliseconds (the tick count; tests give their own): the
// time left is told from the pace of the frames done so far.
TVideoExportResult ExportVideo(TDocument& doc, const std::string& fileName);
TVideoExportResult ExportVideo(TDocument& doc, const std::string& fileName,
                               const std::function<uint32_t()>& clock);

// The time a rest will take, as the status says it: "about 40 sec left",
// "about 4 min left", "about 2 hr 5 min left".
std::string TimeLeftText(uint64_t milliseconds);
// Status panel 3 while frame `frame` (from 1) of `frames` renders: the
// frame, and once `done` frames took `elapsed` milliseconds, the time the
// others will take at that pace.
std::string VideoFrameStatusText(int32_t frame, int32_t frames, int32_t done, uint32_t elapsed);
// "This frame: N%" from the passes of the frame drawn.
std::string VideoFrameProgressText(int32_t passes, int32_t samples);

// A window that waits for an answer (a question, a message, a dialog) was
// opened or closed: while one is open it holds a running export, which
// renders in the event loop beneath it, and the status says so.
void SetVideoExportHeld(bool held);

// Runs `fn` once the running video export has ended and given the view
// back (at once when none runs). Main thread.
void RunAfterVideoExport(std::function<void()> fn);
// Runs the commands that waited (the export's end does).
void RunCommandsAfterVideoExport();

// The name part the save dialog proposes: the model file's name without its
// folder and extension.
std::string VideoFileProposal(const std::string& modelFileName);

// The most bytes a video file may take (tests lower it).
extern uint64_t VideoSizeLimit;

} // namespace cx
