// The files a run reads from, which no output of it may replace: a save
// refuses to write over any of them (store/AtomicFile.h,
// OutputReplacesInput), by identity, whatever link or spelling names the
// output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/AtomicFile.h"

namespace cx {

struct TDocument;

enum TRunInputKind : uint32_t {
    rikModel = 1,      // the model file and its material library
    rikSettings = 2,   // the model settings file in use
    rikRenderData = 4, // the render data files the render went on from or wrote, with their settings
    rikPictures = 8,   // textures, normal maps, the environment map, the watermark
    rikAll = 15,
};

// The run's inputs of the kinds in `kinds`.
std::vector<TRunInput> RunInputs(const TDocument& doc, uint32_t kinds = rikAll);

// Why one of `outputs` must not be written: it is one of the run's inputs
// of `kinds` (a save leaves out the kind it may replace: the model settings
// save its settings file, a render data save its render data); the text
// names both. Empty when none is.
std::string OutputsOverInputs(const TDocument& doc, const std::vector<std::string>& outputs,
                              uint32_t kinds = rikAll);
// The same as an EFileWriteError.
void RefuseOutputsOverInputs(const TDocument& doc, const std::vector<std::string>& outputs,
                             uint32_t kinds = rikAll);

} // namespace cx
