#include "control/ModelLoad.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <thread>
#include <variant>

#include "control/CameraView.h"
#include "control/Document.h"
#include "control/EngineLink.h"
#include "control/FileUi.h"
#include "control/Illumination.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderData.h"
#include "control/RenderSize.h"
#include "control/SceneSteps.h"
#include "control/StoredSettings.h"
#include "control/SunSky.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "formats/ModelReader.h"
#include "runstate/PassControl.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/SettingsTable.h"
#include "store/RunInputs.h"
#include "text/AsciiText.h"
#include "text/Decimal.h"

namespace cx {

namespace {

// ---------------------------------------------------------------- 1. the start

// Every setting a load may set at the program's start value: the model's
// picture is its own, not that of the model open before it. A setting a
// file can lack starts as such a file was made with (its row's load value);
// the store's settings are the user's (the trace depth, the frame rate).
// The render size is the program's, the unit the caller's, and the values
// the load works out are worked out.
void TakeNewModelValues(TDocument& doc)
{
    TSettingsDocument parts = doc.SettingsParts();
    for (const TSettingRow& row : SettingRows()) {
        if (!row.get || !row.set || (row.flags & sfDerived && !row.derivedWhen)) continue;
        if (row.key == "ModelUnit" || row.skipGroup == skipViewport) continue;
        if (const std::optional<TSettingValue> v = row.loadValue ? row.loadValue : SettingStartValue(row))
            row.set(parts, *v);
    }
    ApplyProgramStartValues(doc.Settings);
    doc.Settings.AmbientMode = RenderSettingsStart().AmbientMode;
    doc.Settings.DirectSunAngles = false;
    doc.CustomSunColor = false;
    doc.Scene.Environment.Tilt = 0;
    ReadStoredSettings(doc);
    const TCameraState& camera = doc.Camera;
    if (doc.Shown)
        SetCamera(doc, camera.CameraOrigin, camera.CameraDirection);
    else
        SetCameraPose(doc.Camera, camera.CameraOrigin, camera.CameraDirection);
    ApplyFieldOfView(doc.Camera);
}

// ---------------------------------------------------------------- 2. the model

// A load's progress on the main window, with the memory gauge.
class TLoadReports : public ILoadProgress
{
  public:
    void Progress(int32_t position, int32_t maximum) override
    {
        WorkerReports().SetProgress(position, maximum);
        ShowMemoryGauge();
    }
    void Status(const std::string& text) override { WorkerReports().SetStatus(text); }
};

} // namespace

void ApplyModelRead(TDocument& doc, const TModelRead& read)
{
    if (read.Unit) doc.ModelUnit = *read.Unit;
    const TModelCamera& camera = read.Camera;
    if (camera.FieldOfViewGiven) {
        doc.Camera.FOV = camera.View.FOV;
        ApplyFieldOfView(doc.Camera);
        // the eye as the file's field-of-view lines moved it, to the bit
        doc.Camera.CameraOrigin = camera.View.Origin;
    }
    if (camera.PlaceGiven) {
        SetCamera(doc, camera.View.Origin, camera.View.Direction);
        doc.State.ZoomExtentsOnLoad = false;
    }
    for (const TViewStep& step : read.ViewSteps) {
        if (step.Kind == TViewStep::SurfaceSize)
            MainWindow().SetSoftwareViewSize(step.Width, step.Height);
        else
            WorkerReports().ApplyViewSize(step.ViewSize);
    }
}

namespace {

// Reads the model or OBJ file into the document's scene (the windows let go
// of the open model first) and takes what the file set beside it. Its
// messages are told; what it could not read is handed back.
TModelLoadResult ReadModel(TDocument& doc, const std::string& path)
{
    TModelLoadResult result;
    MainWindow().ReleaseGLModelData();
    MainWindow().DeleteModelDisplayList();
    MainWindow().EnableUnitsMenu();
    static TLoadReports reports;
    // a network slave loads only the jobs its master sends
    const TModelRead read = LoadModel(doc, doc.Scene, doc.Session().Control, path, &reports,
                                      TModelReadOptions{.JobModel = IsNetworkSlave()});
    if (read.Error.empty()) ApplyModelRead(doc, read);
    for (const std::string& text : read.Notes.Messages)
        WorkerReports().ShowMessage(text);
    result.Error = read.Error;
    result.Problems = read.Notes.ProblemsText();
    return result;
}

// ---------------------------------------------------------------- 3. the settings file

TSettingsRead ReadSettings(TDocument& doc, const TModelLoadRequest& r, const std::string& model)
{
    // (a file missing reads as none; something else at its name is told)
    if (doc.Session().Control.StopRequested || r.Settings.empty()) return TSettingsRead();
    if (r.Job) return LoadJobSettings(doc, r.Settings);
    bool materialsOnly = false;
    int32_t skipMask = 0;
    std::error_code ec1, ec2;
    const auto settingsTime = std::filesystem::last_write_time(r.Settings, ec1);
    const auto modelTime = std::filesystem::last_write_time(model, ec2);
    if (r.AskWhenOlder && !ec1 && !ec2 && settingsTime < modelTime) {
        const TLoadSettingOptions options = FileUi().AskLoadSettingOptions(true);
        if (options.Choice == TLoadSettingOptions::LoadNothing) return TSettingsRead();
        materialsOnly = options.Choice == TLoadSettingOptions::MaterialsOnly;
        skipMask = SkipMaskOf(options);
    }
    // the render's own settings are read as part of its render data
    std::optional<TReadingAs> reading;
    if (r.RenderOwn) reading.emplace("the render data file");
    return LoadModelSettings(doc, r.Settings, materialsOnly, skipMask);
}

// What the file gave that the load keeps to: a camera of the file's is not
// fitted to the model, and a size the file gives stays as given, not fitted
// to the window.
void KeepGiven(TDocument& doc, const TSettingsRead& read)
{
    if (read.Given("CameraOrigin") || read.Given("CameraDirection")) doc.State.ZoomExtentsOnLoad = false;
    if (doc.Shown && (read.Given("ViewWidth") || read.Given("ViewHeight"))) SetSizeRule(srSetViewport);
}

// ---------------------------------------------------------------- 5. the values worked out

bool NearlyEqual(double a, double b)
{
    return std::fabs(a - b) <= 1e-5 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

// Whether two values of a row are the same but for the last digits of their
// working out (a file saved on another machine).
bool SameValue(const TSettingValue& a, const TSettingValue& b)
{
    if (const auto* u = std::get_if<TVec3>(&a)) {
        const auto* v = std::get_if<TVec3>(&b);
        return v && NearlyEqual(u->x, v->x) && NearlyEqual(u->y, v->y) && NearlyEqual(u->z, v->z);
    }
    if (std::holds_alternative<double>(a) && std::holds_alternative<double>(b))
        return NearlyEqual(std::get<double>(a), std::get<double>(b));
    return a == b;
}

// The sun's place and the sky's coefficients for the settings as they now
// are, and the colours of the sun, the sky overhead and at the horizon: the
// sky model's, but those a file gave where they are not worked out (the
// sun's always; the sky's without the physical sky).
void DeriveSunAndSky(TDocument& doc, const std::vector<std::string_view>& keys)
{
    auto given = [&keys](std::string_view key) { return KeyGiven(keys, key); };
    TRenderSettings& s = doc.Settings;
    const TVec3 sun = s.SunColor, sky = s.SkyColor, horizon = s.HorizonColor;
    ComputeSunPosition(doc);
    const bool physical = s.UsePhysicalSky;
    s.UsePhysicalSky = true;
    UpdateSunSkyColors(doc);
    s.UsePhysicalSky = physical;
    if (given("SunColor")) {
        // kept as given; a colour of its own (not the sun's) stays when the sun moves
        doc.CustomSunColor = !SameValue(TSettingValue(sun), TSettingValue(s.SunColor));
        s.SunColor = sun;
    } else {
        doc.CustomSunColor = false;
    }
    if (!physical) {
        if (given("SkyColor")) s.SkyColor = sky;
        if (given("HorizonColor")) s.HorizonColor = horizon;
    }
    doc.State.SkyDirty = true;
}

// Every value worked out at a load: the section cuts and the automatic
// illumination for a newly loaded model, then the sun and the sky. The
// settings the file gave stay as given.
void DeriveValues(TDocument& doc, const std::vector<std::string_view>& keys, bool newModel)
{
    if (newModel) {
        auto given = [&keys](std::string_view key) { return KeyGiven(keys, key); };
        if (!given("SectionCuts")) link::SetSectionCuts(doc, link::SceneHasSectionPlanes(doc));
        // the channels the model asks for start from the start's
        if (!given("Lighting")) doc.Settings.IlluminationFlags = RenderSettingsStart().IlluminationFlags;
        AutoIllumination(doc, doc.Scene, doc.Session(), keys);
    }
    DeriveSunAndSky(doc, keys);
}

// The file's lines of values the load works out that differ from the values
// worked out, and those it took otherwise than they stand, told at once.
void TellReplacedLines(TDocument& doc, const TSettingsRead& read)
{
    std::vector<std::string> lines = read.Replaced;
    const TSettingsDocument parts = doc.SettingsParts();
    for (const TSettingsRead::TDerivedLine& d : read.Derived) {
        if (!SettingDerivedNow(*d.row, parts)) continue; // used as given
        const TSettingValue now = d.row->get(parts);
        if (SameValue(d.value, now)) continue;
        lines.push_back(QuotedStart(d.line) + " (" + d.row->derivedWhy + ": " +
                        SettingValueText(*d.row, now) + ")");
    }
    if (const std::string text = ReplacedLinesText(read.Source, lines); !text.empty())
        WorkerReports().ShowMessage(text);
}

// A load is a scene step wherever it runs: outside the worker (the render
// tool, a benchmark, on the main thread) a pass drawing is cut short and
// waited for, and none starts (a render-size step of the model would start
// one) until the load has ended. The worker's scene steps hold it already.
class TLoadStep
{
  public:
    explicit TLoadStep(TDocument& doc) : own_(!SceneStepUnderWay())
    {
        if (!own_) return;
        SetSceneStepActive(true);
        if (RunState.DrawThreadsRunning.load() != 0) doc.Session().Control.InterruptPass = true;
        while (RunState.DrawThreadsRunning.load(std::memory_order_acquire) != 0) {
            MainThread().ProcessMessages();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~TLoadStep()
    {
        if (own_) SetSceneStepActive(false);
    }
    TLoadStep(const TLoadStep&) = delete;
    TLoadStep& operator=(const TLoadStep&) = delete;

  private:
    bool own_;
};

} // namespace

TModelLoadResult LoadModelSequence(TDocument& doc, const TModelLoadRequest& r)
{
    const TLoadStep step(doc);
    TPassControl& control = doc.Session().Control;
    TModelLoadResult result;
    const bool newModel = !r.Model.empty();
    const std::string model = newModel ? r.Model : doc.Scene.ModelFile;
    if (newModel) {
        Synchronize([&] { TakeNewModelValues(doc); });
        result = ReadModel(doc, r.Model);
        if (!result.Error.empty() || control.StopRequested) return result;
        // A file that reads without a face (empty, not a model, or an OBJ
        // file without a usable face) is a failed load, not a scene to render.
        if (!link::SceneHasTriangles(doc)) {
            result.Error = NoFacesText(r.Model);
            return result;
        }
        // An OBJ model's geometry is read in the model's unit: its settings
        // file keeps to it. A model file's lengths do not depend on the
        // unit, and the unit its settings file names (the units menu's
        // choice) holds.
        doc.State.ModelUnitFixed = HasExtension(r.Model, ".obj");
    } else {
        Synchronize([&] {
            // what a file lacks is as the job's model starts it
            TakeNewModelValues(doc);
        });
    }
    WorkerReports().SetStatus("Loading settings");
    TSettingsRead read;
    // The open frame shows the new model's values from here on, also while
    // the settings file's question is open, and again after the file.
    Synchronize([&] {
        MainForm().RefreshAllFrames();
        read = ReadSettings(doc, r, model);
        KeepGiven(doc, read);
        MainForm().RefreshAllFrames();
    });
    if (control.StopRequested) return result;
    doc.LoadRecord.SettingsKeys = read.Keys;
    if (newModel) {
        WorkerReports().SetStatus("Gen. Grass/Fur");
        WorkerSteps().RunGrassGenerator(doc, r.SilentGrass);
        doc.State.GLUpdateMask.fetch_or(glGeometry);
        Synchronize([&] { ShowModelStats(doc); });
        WorkerReports().SetStatus("Loading settings");
        if (control.StopRequested) return result;
        if (r.Turn) {
            doc.Settings.SwapYZ = *r.Turn;
            if (*r.Turn) link::SwapSceneYZ(doc);
        }
    }
    link::FinishModelScene(doc);
    if (newModel) {
        link::BuildRayScene(doc);
        if (control.StopRequested) return result;
        doc.State.RaySceneOfLoad = true;
    }
    doc.LoadRecord.Eye = doc.Camera.CameraOrigin;
    Synchronize([&] { DeriveValues(doc, doc.LoadRecord.SettingsKeys, true); });
    TellReplacedLines(doc, read);
    return result;
}

void DeriveLoadedValues(TDocument& doc)
{
    // the interior test looks from where the load's did, not from the view
    // fitted since
    const TVec3 eye = doc.Camera.CameraOrigin;
    doc.Camera.CameraOrigin = doc.LoadRecord.Eye;
    DeriveValues(doc, doc.LoadRecord.SettingsKeys, true);
    doc.Camera.CameraOrigin = eye;
}

void LoadSettingsOntoModel(TDocument& doc, const std::string& fileName, bool materialsOnly, int32_t skipMask)
{
    const TSettingsRead read = LoadModelSettings(doc, fileName, materialsOnly, skipMask);
    KeepGiven(doc, read);
    if (doc.Session().Control.StopRequested || read.Source.empty()) return;
    DeriveSunAndSky(doc, read.Keys);
    TellReplacedLines(doc, read);
}

TModelLoadResult LoadModelToRender(TDocument& doc, const std::string& model, const std::string& resume)
{
    TModelLoadRequest r;
    r.Model = model;
    r.SilentGrass = true;
    const std::string modelSettings = ChangeFileExt(model, ".cfg");
    // a render goes on with the settings it was made with, as the window
    // opens it: its own beside it, or, for one saved without them, the model's
    const std::string own = resume.empty() ? std::string() : RenderSettingsFile(resume);
    r.Settings = link::FileExists(own) ? own : modelSettings;
    r.RenderOwn = r.Settings == own;
    if (HasExtension(model, ".obj")) {
        // an OBJ file in the unit and with the axes it was rendered with
        const TUnitAndAxes rendered = resume.empty() ? SettingsFileUnitAndAxes(modelSettings)
                                                     : RenderDataUnitAndAxes(resume, modelSettings);
        doc.ModelUnit = rendered.Unit.value_or(muInch);
        r.Turn = rendered.SwapYZ.value_or(false);
    }
    MainState.ModelFileName = model;
    MainState.SettingsFileName = r.Settings;
    TPassControl& control = doc.Session().Control;
    control.StopRequested = false;
    control.AbortRequested = false;
    return LoadModelSequence(doc, r);
}

} // namespace cx
