// The open model as one object: the scene it put in memory, its length
// unit, its render settings, its camera (and the cameras the user went
// through), its sun, its saved views' frames, its background picture, and
// the render session that renders it and the preview's copy of it.
// The program's start makes the one it shows and hands it on by call
// (control/Document.h); a model load, the settings file, the editors, the
// value a pass takes and the network's job read and write the document they
// are given. No document is reached by a process-wide name.
//
// Its render session belongs to the engine's library, and its preview copy
// and what the process's ports hold of it to the control library, all above
// this one: the document holds them, and control/Document.h makes them.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "runstate/RunState.h"
#include "scene/CameraHistory.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Grass.h"
#include "scene/Material.h"
#include "scene/Scene.h"
#include "scene/SettingsTable.h"
#include "scene/SunState.h"

namespace cx {

class TRenderSession;
struct TGLModel;
struct TDocumentPorts;
struct TDocument;

// What marks a document shown: only MakeShownDocument (control/Document.h)
// makes one, so that no other code makes or marks one, however it spells it
// (TDocument::Shown is const).
class TShownKey
{
    TShownKey() = default;
    friend std::unique_ptr<TDocument> MakeShownDocument();
};

struct TDocument
{
    TDocument() = default;
    explicit TDocument(TShownKey) : Shown(true) {}

    TScene Scene;
    TRenderSettings Settings;
    TCameraState Camera;
    // The cameras the user went through in it (Last Cam, Next Cam).
    TCameraHistory CameraHistory;
    TSunState Sun;
    // The sun's colour was picked by hand: applying a place, date or time
    // computes it again, and so does the view's sun placement. Beside
    // DirectSunAngles, a render setting.
    bool CustomSunColor = false;
    // The unit the user sees and types lengths in (the model reader, the OBJ
    // unit question and the units menu set it). A model load on the worker
    // sets it while the window reads it.
    std::atomic<TModelUnit> ModelUnit{muInch};
    // The sky model's coefficients for the sun (control/SunSky.h).
    TSkyCoefficients SkyCoefficients;
    // The saved views of the camera path, the frames the animation plays
    // (State.AnimFrameCount of them are filled).
    std::vector<TSkpScene> AnimFrames;
    // The static background picture as loaded, and fitted to the render
    // size: empty images from RenderSettingsInit until RenderSettingsFinal.
    std::unique_ptr<TXKTSingleImage> WatermarkSource;
    std::unique_ptr<TXKTSingleImage> WatermarkImage;
    // The seed the grass generator places blades with (a model setting).
    uint32_t GrassRandomSeed = DefaultGrassRandomSeed;
    // The library or online material the material editor shows beside the
    // model's own; in no scene. Made by MaterialInit.
    std::unique_ptr<TMaterial> CloudMaterial;

    // What changed in it and how far its render got.
    TDocumentState State;

    TRenderSession& Session() const { return *SessionOwner; }
    // Made for the document by MakeDocument (control/Document.h).
    std::unique_ptr<TRenderSession, void (*)(TRenderSession*)> SessionOwner{nullptr, nullptr};
    // The preview's copy of its scene (control/GLModel.h), made with the
    // session.
    TGLModel& GLModel() const { return *GLModelOwner; }
    std::unique_ptr<TGLModel, void (*)(TGLModel*)> GLModelOwner{nullptr, nullptr};
    // What the process's ports point at for it (control/Document.h): made on
    // first use, and taken out of the ports when the document goes, before
    // its session (hence declared after it).
    std::unique_ptr<TDocumentPorts, void (*)(TDocumentPorts*)> PortsOwner{nullptr, nullptr};

    // The program shows this document (MakeShownDocument): its settings
    // files also carry the window's rows and the program's own choices (the
    // size rule, the illumination on load), and its camera moves the shown
    // view. A document of its own (a job's, a second model) has none of
    // these.
    const bool Shown = false;

    // Held while the document lives: work posted to the main thread for it
    // (PostFor, control/MainThread.h) runs only if the document is still
    // there by then.
    const std::shared_ptr<const bool> Lifetime = std::make_shared<const bool>(true);

    // The parts the settings file reads and writes.
    TSettingsDocument SettingsParts();
};

} // namespace cx
