#pragma once
// The process-wide state in one place.
//
// The state is gathered in four structs, each made from one list in the
// header of the unit that owns it: the render settings (scene/Global.h), the
// camera (scene/CameraState.h), the place, time and sun angles
// (scene/SunState.h), which a document (scene/Document.h) holds with what
// changed in it (runstate/RunState.h's TDocumentState), and the run flags and
// counters (runstate/RunState.h), the process's own.
//
// ResetProcessState brings the whole process back to its start values: the
// document it is given (its scene, session and preview copy with it), the
// pass control and the run state, the other state of this library, and the
// state of every library above it that is linked into the program (the
// engine's derived data, the windows' core state). Those libraries add
// their reset with a TStateReset in the unit that owns the state, so a reset
// exists exactly where its state does. A scene of a caller's own (scene/Scene.h)
// is the caller's to reset.
//
// TProcessStateSnapshot holds a copy of the four structs (the document's
// three), the document's state and the model unit, for a test that must
// leave the process as it found it.

#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/ModelUnit.h"
#include "scene/SunState.h"

namespace cx {

// Every process-wide variable back to its start value, the document's
// settings, camera and sun and the control's flags with them (tests; a fresh
// run). Call it only while no worker, draw or network thread runs.
void ResetProcessState(TDocument& doc, TPassControl& control);

// The order in which the resets of the libraries above the scene run: lower
// libraries first, so a higher one finds them at their start values.
enum class TStateRank : int32_t { Engine = 20, Control = 30, Online = 40 };

// A static object of this type in the unit that owns some process-wide state
// adds that unit's reset to ResetProcessState; one that makes parts of a
// document (its session, its preview copy) resets them in the document that
// ResetProcessState is given.
struct TStateReset
{
    TStateReset(TStateRank rank, void (*reset)());
    TStateReset(TStateRank rank, void (*resetDocument)(TDocument& doc));
};

// A copy of the shared structs: the atomics as plain values.
struct TProcessStateSnapshot
{
#define CX_PLAIN(type, name, value) type name = value;
    CX_RENDER_SETTINGS(CX_PLAIN, CX_PLAIN)
#undef CX_PLAIN
    TCameraState Camera;
    TSunState Sun;
#define CX_PLAIN(type, name, value) type Run_##name = value;
    CX_RUN_STATE(CX_PLAIN)
#undef CX_PLAIN
#define CX_PLAIN(type, name, value) type Doc_##name = value;
    CX_DOCUMENT_STATE(CX_PLAIN)
#undef CX_PLAIN
    TModelUnit Unit = muInch;
};
TProcessStateSnapshot SaveProcessState(const TDocument& doc);
void RestoreProcessState(TDocument& doc, const TProcessStateSnapshot& s);

} // namespace cx
