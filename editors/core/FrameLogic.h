#pragma once
// What the settings frames do to the render after writing a setting, without
// widgets. Every change the draw threads read is written under one
// PauseGuard (control/Pause.h); these flag what the next pass must do.

#include <cstdint>

namespace cx {

struct TDocument;

// The model settings differ from their file; a running render restarts from
// an empty buffer at its next pass.
void MarkSettingsChanged(TDocument& doc);
// The same and, while rendering, the OpenGL preview's bits (GLUpdateMask).
void MarkSettingsChanged(TDocument& doc, int32_t glBits);
// A running render restarts; the model settings stay unflagged.
void MarkRestartOnly(TDocument& doc);
// Display values changed (no restart): the settings are flagged and, while
// rendering, a re-development of the samples is asked for, started at once
// when no draw thread runs.
void RefreshDisplay(TDocument& doc);

} // namespace cx
