#pragma once
// Process-wide run state shared by the main window, the worker, the engine
// and the editors (the worker's task codes are the worker's own:
// control/Worker.h). Every flag that more than one thread touches is an
// atomic; plain loads and stores are fine for polling (relaxed is enough there), and
// DrawThreadsRunning uses acquire/release so a pause that sees 0 also sees
// everything the draw threads wrote.
//
// What a pass writes and what stops it (the film, the stop, abort, pause and
// interrupt flags) belong to the render session that runs it
// (render/RenderSession.h); a document (scene/Document.h) holds its own, and
// what changed in it (TDocumentState below). What stays here is the
// process's: its render run, its draw threads and its role; the scene's
// library is told what it needs of them by call.

#include <atomic>
#include <cstdint>
#include <string>

namespace cx {

// Network-render role (NetworkState below).
enum : int32_t { nsNone = 0, nsMaster = 1, nsSlave = 2 };

// GLUpdateMask bits: what the OpenGL preview rebuilds before its next paint.
enum : int32_t {
    glMaterials = 2,  // a standard material changed
    glTextures = 4,   // textures to upload again
    glGeometry = 8,   // geometry changed (grass)
    glShadowMap = 16, // shadow map stale
};

// X(type, name, start value): what changed in one document and how far its
// render got. It makes the members of TDocumentState, which every document
// (scene/Document.h) holds, their start values and the reset: a camera move,
// a settings change or a pass on one document says nothing of another.
#define CX_DOCUMENT_STATE(X)                                                                                 \
    X(bool, KeepRenderBuffer, false)  /* buffer holds loaded/resumable samples */                            \
    X(bool, SettingsChanged, false)   /* model settings differ from the file */                              \
    X(bool, CameraChanged, false)     /* set by SetCamera, cleared per pass */                               \
    X(bool, SunChanged, false)        /* last animation frame moved the sun */                               \
    X(bool, HoldPreviewRedraw, false) /* SetCamera asks for no redraw */                                     \
    /* The worker fits the camera to the model after a load; the model reader */                             \
    /* clears it when the file gives the camera. Set by the scene reset. */                                  \
    X(bool, ZoomExtentsOnLoad, true)                                                                         \
    X(bool, SkyDirty, true)       /* preview must redraw its sky (true at start) */                          \
    X(int32_t, RestartPending, 0) /* >0: next pass from a cleared buffer (-1, -99 special) */                \
    X(int32_t, PassCount, 0)      /* passes added to the buffer */                                           \
    X(int32_t, AnimFrameCount, 0)                                                                            \
    X(bool, RowBufferReady, false) /* the film's rows are sized for the view */                              \
    X(int32_t, PassThreadsDone, 0) /* draw threads of the pass that have ended */                            \
    X(int32_t, PassPixelsDone, 0)                                                                            \
    X(int32_t, GLUpdateMask, 0) /* OR bits in with fetch_or */                                               \
    /* Grass was grown again since the network job was sent (the slaves must */                              \
    /* regrow theirs); set by every grass change and a model load. */                                        \
    X(bool, GrassRegenerated, true)                                                                          \
    /* An OBJ model is open and the document's unit is the one its geometry */                               \
    /* was read in (or the units menu's choice since). A settings file leaves */                             \
    /* it; with no OBJ model open the file's unit holds. */                                                  \
    X(bool, ModelUnitFixed, false)

// Each member an atomic: the worker, the draw threads and the window all
// touch them.
struct TDocumentState
{
#define CX_FIELD(type, name, value) std::atomic<type> name{value};
    CX_DOCUMENT_STATE(CX_FIELD)
#undef CX_FIELD
    // Back to the start values.
    void Reset();
};

// X(type, name, start value): the one list of the process's run flags and
// counters: the program's render run and its draw threads. It makes the
// members of TRunState (each an atomic), their start values and the reset.
#define CX_RUN_STATE(X)                                                                                      \
    /* --- progressive rendering */                                                                          \
    X(bool, RenderActive, false)      /* rendering is running or wanted */                                   \
    X(bool, ContinueRendering, false) /* passes keep following each other */                                 \
    X(int32_t, PauseDepth, 0)         /* open PauseRender calls */                                           \
    X(int32_t, MaxThreads, 0)         /* draw threads per pass */                                            \
    X(int32_t, DrawThreadsRunning, 0) /* draw threads of the pass not yet ended */                           \
    X(uint32_t, RenderStartTick, 0)   /* ms tick of the render start */                                      \
    X(uint32_t, PauseTick, 0)         /* ms tick when the last pause finished waiting */

struct TRunState
{
#define CX_FIELD(type, name, value) std::atomic<type> name{value};
    CX_RUN_STATE(CX_FIELD)
#undef CX_FIELD
};
extern TRunState RunState;

// The process's network-render role (nsNone, nsMaster, nsSlave): a variable
// of its own, so that what reads it is seen in the objects (the scene's
// library and the file formats are told it by call; make check-layering).
extern std::atomic<int32_t> NetworkState;

// True on a network-render slave (the only comparison the core makes).
inline bool IsNetworkSlave()
{
    return NetworkState.load(std::memory_order_relaxed) == nsSlave;
}

// Milliseconds from a steady clock, wrapping like the tick counts above.
uint32_t GetTickCount32();

// Back to the start values (tests; a new program run).
void ResetRunState();

} // namespace cx
