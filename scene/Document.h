// The open model as one object: the scene it put in memory, its length
// unit, its render settings, its camera and its sun, and the render session
// that renders it.
// The program opens one (control/Document.h); a model load, the settings
// file, the value a pass takes and the network's job read and write the
// document they are given.
//
// Its render session belongs to the engine's library, above this one: the
// document holds it, and control/Document.h makes it.
#pragma once

#include <atomic>
#include <memory>

#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Scene.h"
#include "scene/SettingsTable.h"
#include "scene/SunState.h"

namespace cx {

class TRenderSession;

struct TDocument
{
    TScene Scene;
    TRenderSettings Settings;
    TCameraState Camera;
    TSunState Sun;
    // The unit the user sees and types lengths in (the model reader, the OBJ
    // unit question and the units menu set it). A model load on the worker
    // sets it while the window reads it.
    std::atomic<TModelUnit> ModelUnit{muInch};
    // The sky model's coefficients for the sun (control/SunSky.h).
    TSkyCoefficients SkyCoefficients;

    TRenderSession& Session() const { return *SessionOwner; }
    // Made for the document by MakeDocument (control/Document.h).
    std::unique_ptr<TRenderSession, void (*)(TRenderSession*)> SessionOwner{nullptr, nullptr};

    // The parts the settings file reads and writes.
    TSettingsDocument SettingsParts();
};

#ifndef CX_ENGINE_PASS
// The program's document (the window's, the network process's, the render
// tool's), which OpenProgramDocument (control/Document.h) opens.
extern TDocument ProgramDocument;
#endif

} // namespace cx
