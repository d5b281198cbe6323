/*
 * Lists the files a run reads, each with a phrase naming its kind, filtered by a bit mask of
 * kinds. It then checks proposed output paths against that list through OutputReplacesInput,
 * returning or throwing the first refusal.
 */
#include "control/RunInputs.h"

#include "control/MainWindowCore.h"
#include "control/RenderData.h"
#include "scene/Document.h"
#include "scene/Paths.h"

namespace cx {

std::vector<TRunInput> RunInputs(const TDocument& doc, uint32_t kinds)
{
    std::vector<TRunInput> inputs;
    const TScene& scene = doc.Scene;
    const std::string model = MainState.ModelFileName;
    // Relative picture names resolve against the folder of the scene's own model file when there
    // is one, else of the main state's model file name.
    const std::string folder = ModelFolderOf(scene.ModelFile.empty() ? model : scene.ModelFile);
    // as the readers found them
    auto picture = [&](const char* what, const std::string& name) {
        // Empty names are skipped, so a material flagged with a texture but no file name adds
        // nothing.
        if (!name.empty()) inputs.push_back({what, ResolveModelPath(name, folder)});
    };
    if (kinds & rikModel) {
        inputs.push_back({"the model file", model});
        // The scene's model file is added as a second entry only when it differs from the main
        // one, so the same name is not listed twice.
        if (!scene.ModelFile.empty() && scene.ModelFile != model)
            inputs.push_back({"the model file", scene.ModelFile});
        picture("the material library", scene.MtlFileName);
    }
    if (kinds & rikSettings) inputs.push_back({"the model settings file", MainState.SettingsFileName});
    if (kinds & rikRenderData)
        for (const std::string& file : RenderDataFilesInUse())
            inputs.push_back({"the render data file", file});
    if (kinds & rikPictures) {
        for (const auto& m : scene.Materials) {
            if (m->HasTexture) picture("the texture", m->TextureFileName);
            if (m->NormalMapImage) picture("the normal map", m->NormalFileName);
        }
        picture("the environment map", scene.Environment.FileName);
        picture("the watermark", doc.Settings.WatermarkFileName);
    }
    return inputs;
}

std::string OutputsOverInputs(const TDocument& doc, const std::vector<std::string>& outputs, uint32_t kinds)
{
    const std::vector<TRunInput> inputs = RunInputs(doc, kinds);
    for (const std::string& output : outputs)
        if (std::string why = OutputReplacesInput(output, inputs); !why.empty()) return why;
    return std::string();
}

void RefuseOutputsOverInputs(const TDocument& doc, const std::vector<std::string>& outputs, uint32_t kinds)
{
    if (const std::string why = OutputsOverInputs(doc, outputs, kinds); !why.empty())
        throw EFileWriteError(why);
}

} // namespace cx
