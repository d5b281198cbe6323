// Speed of the material editor on a model (the bundled sample without an
// argument), through its real frames, pass controller, worker and engine:
//
//   material_bench [MODEL] [--runs N] [--threads T] [--blades B]
//
// colour: a colour change of a material in the standard material frame
// while the render runs at 640 x 480, timed to the end of the first pass of
// the restarted render. grass: the largest material becomes grass with B
// blades (1,000,000 by default) and the grass frame's Apply grows them on
// the worker; meanwhile the window's event loop is timed: its longest stall
// is the longest time between two of its turns. The last two lines are
//   colour_to_first_pass_ms median=M min=A max=B cpu_per_thread_ms=C apply_ms=P runs=N width=640 height=480
//   threads=T grass_regrow blades=B polygons=P regrow_ms=R loop_stall_max_ms=S loop_stall_p99_ms=Q
//   loop_turns=K
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchDocument.h"
#include "bench/HeadlessLoop.h"
#include "control/Document.h"
#include "control/HeadlessWindow.h"
#include "control/MainThread.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/RenderUnits.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "editors/widgets/ColorSwatch.h"
#include "editors/widgets/GrassMaterial.h"
#include "editors/widgets/GrassUpdate.h"
#include "editors/widgets/MaterialEditor.h"
#include "editors/widgets/StandardMaterial.h"
#include "render/ThreadContext.h"
#include "runstate/RunState.h"
#include "scene/Global.h"
#include "scene/Helpers.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Triangle.h"

#ifndef CX_SAMPLE_MODEL
#define CX_SAMPLE_MODEL "samples/sample.cmz"
#endif

using namespace cx;
using bench::Clock;
using bench::CpuMs;
using bench::Ms;
using bench::Pump;
using bench::Summary;

namespace {

void Choose(TfrmMaterialEditor& editor, QComboBox* list, TMaterial* m)
{
    for (int i = 1; i < list->count(); ++i)
        if (editor.ItemMaterial(list, i) == m) {
            list->setCurrentIndex(i);
            editor.cbMaterialsSelect(list);
            return;
        }
}

} // namespace

int main(int argc, char** argv)
{
    const std::unique_ptr<TDocument> benchDocument = MakeBenchDocument();
    TDocument& doc = *benchDocument;
    TScene& scene = doc.Scene;
    double blades = 1000000;
    const bench::TRunArgs args =
        bench::ParseRunArgs(argc, argv, CX_SAMPLE_MODEL, [&](const char* o, const char* v) {
            if (std::strcmp(o, "--blades")) return false;
            blades = std::max(1.0, std::atof(v));
            return true;
        });
    const int runs = args.runs;
    if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int qargc = 1;
    char name[] = "material_bench";
    char* qargv[] = {name, nullptr};
    QApplication app(qargc, qargv);
    // each turn of the loop runs the window's events too
    bench::TurnEvents = [] { QCoreApplication::processEvents(); };
    bench::StartHeadless(doc, args.threads);
    if (!bench::LoadAndRender(doc, args.model)) return 1;

    // the largest ordinary material: its colour changes, then it becomes grass
    TMaterial* target = nullptr;
    for (const auto& m : scene.Materials)
        if (m->AliasOf < 0 && !m->Emitting && (!target || m->FaceArea > target->FaceArea)) target = m.get();
    if (!target) {
        std::fprintf(stderr, "the model has no material to change\n");
        return 1;
    }
    TfrmMaterialEditor editor(doc);
    editor.resize(306, 900);
    Choose(editor, editor.cbMaterials, target);
    auto* standard = qobject_cast<TfrmStandardMaterial*>(editor.CurrentFrame());
    if (!standard) {
        std::fprintf(stderr, "no standard frame for %s\n", target->Name.c_str());
        return 1;
    }

    // colour change to the first pass of the restarted render, 640 x 480
    SetRenderSize(doc, 640, 480);
    Pump(doc, [&] { return doc.State.PassCount.load() >= 3; });
    std::vector<double> toEnd, apply, cpu;
    standard->LiveUpdateCheck->setChecked(false);
    for (int r = 0; r < runs; ++r) {
        Pump(doc, [&] { return doc.State.PassCount.load() >= 2; });
        standard->shColor->SetColor((r % 2) ? RGBToColor(200, 60, 40) : RGBToColor(40, 90, 200));
        const auto t0 = Clock::now();
        const double c0 = CpuMs();
        standard->Button1Click();
        apply.push_back(Ms(Clock::now() - t0));
        if (!Pump(doc, [&] { return doc.State.PassCount.load() == 1; })) {
            std::fprintf(stderr, "the restarted render did not finish a pass\n");
            return 1;
        }
        toEnd.push_back(Ms(Clock::now() - t0));
        cpu.push_back((CpuMs() - c0) / RunState.MaxThreads.load());
    }
    const bench::TFigures s = Summary(toEnd), a = Summary(apply), u = Summary(cpu);
    std::printf(
        "colour_to_first_pass_ms median=%.1f min=%.1f max=%.1f cpu_per_thread_ms=%.1f apply_ms=%.2f runs=%d "
        "width=640 height=480 threads=%d\n",
        s.median, s.min, s.max, u.median, a.median, runs, RunState.MaxThreads.load());
    std::fflush(stdout);

    // the material becomes grass of the wanted number of blades, one section each
    standard->cbMaterials1Change(2); // "Grass / Fur"
    Pump(
        doc, [&] { return editor.CurrentFrame() && editor.CurrentFrame()->Kind() == mkGrass; }, 10000);
    auto* grass = qobject_cast<TfrmGrassMaterial*>(editor.CurrentFrame());
    if (!grass) {
        std::fprintf(stderr, "no grass frame\n");
        return 1;
    }
    const double area = ConvertArea(target->FaceArea, muInch, doc.ModelUnit.load());
    grass->SetSliderValue(grass->DensitySlider, float(blades / area));
    grass->SetSliderValue(grass->SectionsSlider, 1);
    const TBladeCount expected = GrassBladeCount(doc, *target, grass->DensitySlider->UserValue, 1);
    // a million polygons ask first: the headless window answers Yes
    if (auto* window = dynamic_cast<THeadlessMainWindow*>(&MainWindow())) window->SetDialogResult(mrYes);
    Pump(doc, [&] { return doc.State.PassCount.load() >= 1; });
    std::vector<double> turns;
    const auto g0 = Clock::now();
    grass->Button1Click();
    const double clickMs = Ms(Clock::now() - g0);
    if (!Pump(
            doc, [] { return GrassUpdatesRunning() == 0; }, 600000, &turns)) {
        std::fprintf(stderr, "the grass did not grow\n");
        return 1;
    }
    const double regrowMs = Ms(Clock::now() - g0);
    std::sort(turns.begin(), turns.end());
    std::printf("grass_apply_click_ms=%.1f (the pause of the running pass, taken before the worker starts)\n",
                clickMs);
    const double p99 = turns[std::min(turns.size() - 1, size_t(turns.size() * 0.99))];
    std::printf(
        "grass_regrow blades=%lld polygons=%lld regrow_ms=%.0f loop_stall_max_ms=%.1f loop_stall_p99_ms=%.2f "
        "loop_turns=%zu scene_triangles=%d\n",
        (long long)expected.blades, (long long)expected.polygons, regrowMs, turns.back(), p99, turns.size(),
        scene.Triangles.Count());

    RunState.ContinueRendering = false;
    Pump(doc, [] { return RunState.DrawThreadsRunning.load() == 0 && LiveDrawThreads() == 0; });
    StopWorkerAndWait(doc);
    return 0;
}
