// Loads that replace, fail or go on from render data, as a user starts them:
// the command line, File > Open with its dialog, a file dropped on the window.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include <cctype>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WindowTest.h"
#include "app/ui/AnimationActions.h"
#include "app/ui/MainWindow.h"
#include "control/ActionStates.h"
#include "control/Document.h"
#include "control/MainWindowCore.h"
#include "control/RenderData.h"
#include "control/RenderPass.h"
#include "control/RenderSize.h"
#include "control/WindowPorts.h"
#include "control/Worker.h"
#include "editors/widgets/GrassMaterial.h"
#include "editors/widgets/LoadSettingOptions.h"
#include "editors/widgets/MaterialEditor.h"
#include "editors/widgets/SettingsFrame.h"
#include "editors/widgets/SettingsMenu.h"
#include "editors/widgets/dlfModelUnit.h"
#include "formats/mxStorage.h"
#include "runstate/RunState.h"
#include "scene/CameraState.h"
#include "scene/KeyValue.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Triangle.h"
#include "store/AtomicFile.h"
#include "store/Registry.h"
#include "tests/common/CNumber.h"
#include "tests/common/ModalAnswerer.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using testing_qt::RunEventsUntil;

class ModelLoadsTest : public test::WindowTest
{
  protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        RegWriteBool("AutoStartRender", false);
        doc.State.SettingsChanged = false;
        // every modal window of the test is answered here; the message boxes
        // that nobody expects are kept and answered OK
        answer_ = std::make_unique<test::TAnswerer>();
        answer_->On([](QWidget* w) {
            auto* d = qobject_cast<TfrmModelUnit*>(w);
            if (!d) return false;
            d->OkButton->click();
            return true;
        });
        answer_->Box("Swap YZ?", QMessageBox::No);
        answer_->On([this](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (!d || d->property("answered").isValid() || openAnswer_.empty()) return false;
            d->setProperty("answered", true);
            if (QWidget* f = d->focusWidget()) f->clearFocus();
            d->selectFile(QString::fromStdString(openAnswer_));
            QTimer::singleShot(0, d, [d] { static_cast<QDialog*>(d)->accept(); });
            return true;
        });
        answer_->On([this](QWidget* w) {
            auto* b = qobject_cast<QMessageBox*>(w);
            if (!b) return false;
            const std::string text = b->text().toStdString();
            boxes_.push_back(text);
            if (text.starts_with("Your model settings have changed."))
                b->button(settingsAnswer_)->click();
            else if (text.find(" will be generated.") != std::string::npos)
                b->button(QMessageBox::No)->click(); // billions of blades: declined, as a user would
            else if (text.starts_with("Render is going"))
                b->button(renderAnswer_)->click();
            else if (text.starts_with("This render data was rendered of"))
                b->button(ownerAnswer_)->click();
            else
                b->button(b->standardButtons().testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::Yes)
                    ->click();
            return true;
        });
    }
    void TearDown() override
    {
        if (window_) {
            acStopExecute(doc);
            RunEventsUntil([] { return Idle() && RunState.DrawThreadsRunning.load() == 0; }, 30000);
        }
        window_.reset();
        answer_.reset();
    }

    static bool Idle() { return WorkThread.load() == nullptr && CurrentTask.load() == wkNone; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    std::string Sample(const std::string& name) const
    {
        fs::copy_file(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz", Path(name),
                      fs::copy_options::overwrite_existing);
        if (!fs::exists(Path("sample_textures")))
            fs::copy(std::string(CX_SOURCE_DIR) + "/samples/sample_textures", Path("sample_textures"));
        return Path(name);
    }
    // The window, started on `file` as the command line starts it.
    void Start(const std::string& file)
    {
        window_.reset(); // (one window at a time: the one before closes first)
        window_ = std::make_unique<TfrmMain>(doc);
        window_->resize(420, 320);
        if (!file.empty()) window_->SetCommandLineFile(file);
        window_->show();
    }
    bool Loaded(const std::string& model) const
    {
        return RunEventsUntil(
            [&] { return Idle() && MainState.LoadedModelPath == model && !doc.Scene.Triangles.Empty(); },
            60000);
    }
    QAction* Action(const char* name) const { return window_->findChild<QAction*>(name); }
    // A render data file of `passes` grey samples a pixel.
    void WriteRenderData(const std::string& name, int32_t width, int32_t height, int32_t passes) const
    {
        const std::vector<TVec4> sums(size_t(width * height), TVec4{0.3f, 0.3f, 0.3f, 0});
        const std::vector<int32_t> counts(sums.size(), passes);
        const std::vector<uint8_t> bytes = EncodeRenderData(width, height, passes, 0, sums, counts);
        std::ofstream(Path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A file dropped on the window, as the window system hands it over.
    bool Drop(const std::string& file)
    {
        return test::DragAndDrop(window_.get(), QPoint(window_->width() / 2, window_->height() / 2),
                                 {QUrl::fromLocalFile(QString::fromStdString(file))});
    }
    // The ways a user opens a file: on the command line (a window of its
    // own), through File > Open, and dropped on the window.
    struct Way
    {
        const char* name;
        std::function<void()> open;
    };
    std::vector<Way> WaysToOpen(const std::string& file)
    {
        return {
            {"the command line", [this, file] { Start(file); }},
            {"File > Open",
             [this, file] {
                 openAnswer_ = file;
                 Action("acOpenOBJ")->trigger();
             }},
            {"a drop", [this, file] { ASSERT_TRUE(Drop(file)); }},
        };
    }
    std::string Boxes() const
    {
        std::string all;
        for (const std::string& b : boxes_)
            all += "[" + b + "] ";
        return all;
    }

    const std::string dir_ = configDir_.Path();
    std::unique_ptr<test::TAnswerer> answer_;
    std::unique_ptr<TfrmMain> window_;
    std::vector<std::string> boxes_;
    std::string openAnswer_;
    QMessageBox::StandardButton settingsAnswer_ = QMessageBox::Cancel;
    QMessageBox::StandardButton renderAnswer_ = QMessageBox::Yes;
    QMessageBox::StandardButton ownerAnswer_ = QMessageBox::Yes;
};

TEST_F(ModelLoadsTest, RenderDataOfAnObjModelOpensWithTheModel)
{
    std::ofstream(Path("chair.obj")) << "v 0 0 0\nv 40 0 0\nv 0 40 0\nv 40 40 0\nf 1 2 3\nf 2 4 3\n";
    constexpr int32_t kWidth = 16, kHeight = 12, kPasses = 3;
    WriteRenderData("chair.cdz", kWidth, kHeight, kPasses);
    // saved after the model, as a render of it is
    fs::last_write_time(Path("chair.cdz"), fs::last_write_time(Path("chair.obj")) + std::chrono::seconds(10));

    Start(Path("chair.cdz"));
    ASSERT_TRUE(Loaded(Path("chair.obj"))) << Boxes();
    // the render goes on from the file's samples, at the file's size
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() > kPasses; }, 60000)) << Boxes();
    EXPECT_EQ(doc.Camera.ViewWidth, kWidth);
    EXPECT_EQ(doc.Camera.ViewHeight, kHeight);
    EXPECT_EQ(MainState.ModelFileName, Path("chair.obj"));
    EXPECT_TRUE(boxes_.empty()) << Boxes();
}

// Render data opened any way a model is opened (the command line, File >
// Open, a file dropped on the window) goes on rendering from its samples
// when Autostart Render is on, with the settings it was rendered with (kept
// beside it), and asks nothing about the model's settings saved since; with
// Autostart Render off it shows the render and waits at "Ready".
TEST_F(ModelLoadsTest, OpenedRenderDataGoesOnWithItsOwnSettingsEveryWay)
{
    const std::string room = Sample("room.cmz");
    constexpr int32_t kWidth = 16, kHeight = 12, kPasses = 3;
    WriteRenderData("room.cdz", kWidth, kHeight, kPasses);
    std::ofstream(Path("room.cdz.cfg")) << "Gamma = 1.7\r\n";
    // the model, then the render with its settings, then the model's
    // settings saved when the window closed
    std::ofstream(Path("room.cfg")) << "Gamma = 1.3\r\n";
    const auto model = fs::last_write_time(room);
    fs::last_write_time(Path("room.cdz"), model + std::chrono::seconds(10));
    fs::last_write_time(Path("room.cdz.cfg"), model + std::chrono::seconds(10));
    fs::last_write_time(Path("room.cfg"), model + std::chrono::seconds(20));
    RegWriteBool("AutoStartRender", true);

    const std::vector<Way> ways = WaysToOpen(Path("room.cdz"));
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        boxes_.clear();
        doc.State.PassCount = 0;
        way.open();
        ASSERT_TRUE(Loaded(room)) << Boxes();
        ASSERT_TRUE(RunEventsUntil(
            [&] { return doc.State.PassCount.load() >= kPasses + 3 && MainWindow().IdleTimerEnabled(); },
            60000))
            << "the render goes on: " << doc.State.PassCount.load() << " " << Boxes();
        EXPECT_EQ(doc.Camera.ViewWidth, kWidth);
        EXPECT_EQ(doc.Camera.ViewHeight, kHeight);
        EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.7f) << "the settings it was rendered with";
        EXPECT_TRUE(boxes_.empty()) << Boxes();
        acStopExecute(doc);
        ASSERT_TRUE(RunEventsUntil(
            [] {
                return Idle() && RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled();
            },
            60000));
    }

    // Autostart Render off: the render is shown and waits, every way too
    QAction* autoStart = nullptr;
    for (QAction* a : window_->findChildren<QAction*>())
        if (a->text() == "Autostart Render") autoStart = a;
    ASSERT_NE(autoStart, nullptr);
    ASSERT_TRUE(autoStart->isChecked());
    autoStart->trigger();
    ASSERT_FALSE(MainState.AutoStartRender.load());
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        boxes_.clear();
        doc.State.PassCount = 0;
        MainState.LoadedModelPath.clear(); // (the window opened on the command line loads it after its start)
        way.open();
        ASSERT_TRUE(Loaded(room)) << Boxes();
        ASSERT_TRUE(RunEventsUntil([] { return Idle() && RunState.DrawThreadsRunning.load() == 0; }, 60000));
        EXPECT_FALSE(MainWindow().IdleTimerEnabled());
        EXPECT_GE(doc.State.PassCount.load(), kPasses);
        EXPECT_EQ(doc.Camera.ViewWidth, kWidth);
        EXPECT_EQ(doc.Camera.ViewHeight, kHeight);
        EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.7f) << "the settings it was rendered with";
        EXPECT_EQ(window_->findChild<QLabel*>("lblStatus")->text().toStdString(), "Ready");
        EXPECT_TRUE(boxes_.empty()) << Boxes();
    }
}

// The depth of the view, which the two eyes of a stereo render converge on,
// is measured for the render data opened, however it was opened: a file
// dropped on the window once went on with the depth of the model before it
// (and a first model with none), so that its passes saw another pair of eyes
// than the samples it holds.
TEST_F(ModelLoadsTest, RenderDataGoesOnWithTheDepthOfItsViewEveryWay)
{
    std::ofstream(Path("chair.obj")) << "v 0 0 0\nv 40 0 0\nv 0 40 0\nf 1 2 3\n";
    const std::string room = Sample("room.cmz");
    WriteRenderData("room.cdz", 16, 12, 3);
    const auto model = fs::last_write_time(room);
    fs::last_write_time(Path("room.cdz"), model + std::chrono::seconds(10));

    const std::vector<Way> ways = WaysToOpen(Path("room.cdz"));
    float depth = 0; // the command line's
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // another model first, in a view of another depth
        Start(Path("chair.obj"));
        ASSERT_TRUE(Loaded(Path("chair.obj"))) << Boxes();
        const float chairDepth = doc.Camera.FarDepth;
        way.open();
        ASSERT_TRUE(Loaded(room)) << Boxes();
        ASSERT_TRUE(RunEventsUntil([] { return Idle() && RunState.DrawThreadsRunning.load() == 0; }, 60000));
        ASSERT_EQ(doc.Camera.ViewWidth, 16);
        if (depth == 0) {
            depth = doc.Camera.FarDepth;
            ASSERT_TRUE(std::isfinite(depth));
            ASSERT_LT(chairDepth, 0.1f * depth) << "the two views are of one depth";
        }
        // (a measure of jittered rays: within a half of it)
        EXPECT_NEAR(doc.Camera.FarDepth, depth, 0.5f * depth) << "the model before's was " << chairDepth;
    }
}

// As the README says: an OBJ model is lit by the sky alone, whichever model
// was open before it (the sample, a model file whose host had shadows on,
// has the sun too): a model's light is its own.
TEST_F(ModelLoadsTest, AModelsLightIsItsOwnWhateverWasOpenBefore)
{
    std::ofstream(Path("chair.obj")) << "v 0 0 0\nv 40 0 0\nv 0 40 0\nf 1 2 3\n";
    const std::string room = Sample("room.cmz");
    Start(Path("chair.obj"));
    ASSERT_TRUE(Loaded(Path("chair.obj"))) << Boxes();
    EXPECT_EQ(doc.Settings.IlluminationFlags & (2 | 4), 4) << "the sky alone";
    for (const std::string& model : {room, Path("chair.obj")}) {
        SCOPED_TRACE(model);
        openAnswer_ = model;
        Action("acOpenOBJ")->trigger();
        ASSERT_TRUE(Loaded(model)) << Boxes();
        EXPECT_EQ(doc.Settings.IlluminationFlags & (2 | 4), model == room ? 2 | 4 : 4);
    }
}

// "Load render data..." with render data of another model: whose render it
// is (its own settings name the model, else the model of its name beside
// it) is said and asked before any of its samples reach the open render.
TEST_F(ModelLoadsTest, RenderDataOfAnotherModelSaysWhoseItIsAndAsks)
{
    const std::string room = Sample("room.cmz");
    const std::string hall = Sample("hall.cmz");
    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    ASSERT_TRUE(RunEventsUntil([] { return Idle() && RunState.DrawThreadsRunning.load() == 0; }, 60000));
    SetRenderSize(doc, 20, 10);
    ASSERT_TRUE(RunEventsUntil([] { return Idle() && RunState.DrawThreadsRunning.load() == 0; }, 60000));
    WriteRenderData("hall.cdz", 16, 12, 3);    // the hall's, by its name
    WriteRenderData("mystery.cdz", 18, 12, 3); // the hall's, by its own settings
    std::ofstream(Path("mystery.cdz.cfg")) << "RenderedModel = " << hall << "\r\n";
    WriteRenderData("evening.cdz", 22, 12, 3); // the room's, under another name
    std::ofstream(Path("evening.cdz.cfg")) << "RenderedModel = " << room << "\r\n";
    const std::string question = "This render data was rendered of the model \"" + hall +
                                 "\", not of the open model \"" + room + "\".";

    struct Case
    {
        const char* file;
        QMessageBox::StandardButton answer;
        bool asked;
        int32_t width; // after the load: the file's, or as it was
    };
    const Case cases[] = {
        {"hall.cdz", QMessageBox::No, true, 20},
        {"mystery.cdz", QMessageBox::No, true, 20},
        {"evening.cdz", QMessageBox::No, false, 22},
        {"hall.cdz", QMessageBox::Yes, true, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        boxes_.clear();
        ownerAnswer_ = c.answer;
        openAnswer_ = Path(c.file);
        UpdateActionStates(doc);
        ASSERT_TRUE(RunEventsUntil([&] { return Action("acLoadRender")->isEnabled(); }, 60000));
        Action("acLoadRender")->trigger();
        ASSERT_TRUE(RunEventsUntil([] { return Idle() && RunState.DrawThreadsRunning.load() == 0; }, 60000));
        if (c.asked) {
            ASSERT_EQ(boxes_.size(), 1u) << Boxes();
            EXPECT_TRUE(boxes_[0].starts_with(question)) << boxes_[0];
            EXPECT_TRUE(boxes_[0].ends_with("Load render data anyway?")) << boxes_[0];
        } else {
            EXPECT_TRUE(boxes_.empty()) << Boxes();
        }
        EXPECT_EQ(doc.Camera.ViewWidth, c.width);
        EXPECT_EQ(MainState.LoadedModelPath, room);
    }
}

// Render data of an OBJ model rendered in metres goes on in metres though
// the model's own settings file names inches: the samples stay on the
// geometry they were rendered of, and the settings are saved in metres.
TEST_F(ModelLoadsTest, RenderDataOfAnObjModelKeepsItsUnitOverTheModelsSettings)
{
    std::ofstream(Path("deck.obj")) << "v 0 0 0\nv 2 0 0\nv 0 2 0\nv 2 2 0\nf 1 2 3\nf 2 4 3\n";
    std::ofstream(Path("deck.cfg")) << "ModelUnit = 0\r\nGamma = 1.5\r\n";
    constexpr int32_t kWidth = 16, kHeight = 12, kPasses = 3;
    WriteRenderData("deck.cdz", kWidth, kHeight, kPasses);
    std::ofstream(Path("deck.cdz.cfg")) << "ModelUnit = 4\r\nGamma = 1.5\r\n";
    // the settings after the model, the render after both
    const auto model = fs::last_write_time(Path("deck.obj"));
    fs::last_write_time(Path("deck.cfg"), model + std::chrono::seconds(10));
    fs::last_write_time(Path("deck.cdz"), model + std::chrono::seconds(20));

    Start(Path("deck.cdz"));
    ASSERT_TRUE(Loaded(Path("deck.obj"))) << Boxes();
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() > kPasses; }, 60000)) << Boxes();
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.5f); // the model's settings were read
    EXPECT_EQ(doc.ModelUnit.load(), muMeter);
    EXPECT_NEAR(doc.Settings.SceneBounds.Max.x - doc.Settings.SceneBounds.Min.x, 2 / 0.0254, 0.01); // 2 m
    acStopExecute(doc);
    ASSERT_TRUE(RunEventsUntil([] { return Idle() && RunState.DrawThreadsRunning.load() == 0; }, 30000));
    Action("acSaveSettings")->trigger();
    const auto saved = ReadWholeFileLimited(Path("deck.cfg"), 1 << 20);
    EXPECT_EQ(std::string(saved.begin(), saved.end()).rfind("ModelUnit = 4\r\n", 0), 0u);
    EXPECT_TRUE(boxes_.empty()) << Boxes();
}

TEST_F(ModelLoadsTest, RenderDataWithoutItsModelSaysWhatIsMissingAndHowToGoOn)
{
    TScene& scene = doc.Scene;
    const std::string room = Sample("room.cmz");
    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    const int32_t faces = scene.Triangles.Count();
    std::ofstream(Path("lost.cdz")) << "CDX303";

    openAnswer_ = Path("lost.cdz");
    Action("acOpenOBJ")->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return !boxes_.empty() && Idle(); }, 60000));
    ASSERT_EQ(boxes_.size(), 1u) << Boxes();
    for (const std::string& part :
         {Path("lost.cmz"), Path("lost.obj"), std::string("Open"), std::string("Load render data")})
        EXPECT_NE(boxes_[0].find(part), std::string::npos) << part << " in " << boxes_[0];
    // the open model stays as it was
    EXPECT_EQ(MainState.LoadedModelPath, room);
    EXPECT_EQ(MainState.ModelFileName, room);
    EXPECT_EQ(scene.Triangles.Count(), faces);
}

TEST_F(ModelLoadsTest, AnotherModelAsksFirstWhenTheSettingsChanged)
{
    const std::string room = Sample("room.cmz");
    const std::string hall = Sample("hall.cmz");
    const std::string yard = Sample("yard.cmz");
    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    auto asked = [&] {
        int n = 0;
        for (const std::string& b : boxes_)
            n += b == "Your model settings have changed. Save now?";
        return n;
    };

    // Cancel on File > Open: the changed model stays, changed
    doc.State.SettingsChanged = true;
    settingsAnswer_ = QMessageBox::Cancel;
    openAnswer_ = hall;
    Action("acOpenOBJ")->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return asked() == 1 && Idle(); }, 60000)) << Boxes();
    EXPECT_EQ(MainState.LoadedModelPath, room);
    EXPECT_EQ(MainState.ModelFileName, room);
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_FALSE(fs::exists(Path("room.cfg")));

    // No on a dropped file: it loads, the change is let go
    settingsAnswer_ = QMessageBox::No;
    ASSERT_TRUE(Drop(hall));
    ASSERT_TRUE(Loaded(hall)) << Boxes();
    EXPECT_EQ(asked(), 2);
    EXPECT_FALSE(fs::exists(Path("room.cfg")));
    EXPECT_FALSE(doc.State.SettingsChanged.load());

    // Yes on File > Open: saved, then the other model loads
    doc.State.SettingsChanged = true;
    settingsAnswer_ = QMessageBox::Yes;
    openAnswer_ = yard;
    Action("acOpenOBJ")->trigger();
    ASSERT_TRUE(Loaded(yard)) << Boxes();
    EXPECT_EQ(asked(), 3);
    EXPECT_TRUE(fs::exists(Path("hall.cfg")));

    // nothing changed: no question
    ASSERT_TRUE(Drop(room));
    ASSERT_TRUE(Loaded(room)) << Boxes();
    EXPECT_EQ(asked(), 3);
}

// A grass material of a metre model, saved by each way the window saves
// settings (File > Open and a drop with the question answered Yes, File >
// Save, Exit with Yes) and opened again: the file holds the model's unit and
// the density per square foot, and the grass grows as dense as it was.
class GrassSettingsSaves : public ModelLoadsTest
{
  protected:
    void SetUp() override
    {
        ModelLoadsTest::SetUp();
        RegWriteInteger("ModelUnitOBJ", muMeter); // the unit question offers metres
        settingsAnswer_ = QMessageBox::Yes;
        // a 10 m x 10 m plane and a second model to open over it
        std::ofstream(Path("plane.obj")) << "v 0 0 0\nv 10 0 0\nv 0 10 0\nv 10 10 0\nusemtl lawn\n"
                                            "f 1 2 3\nf 2 4 3\n";
        std::ofstream(Path("other.obj")) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    }
    // The plane's material made grass of 200 blades per square metre (0.02
    // per square centimetre), as the grass frame's Apply stores it.
    void MakeLawn()
    {
        ASSERT_EQ(doc.ModelUnit.load(), muMeter);
        TMaterial* lawn = FindMaterial(doc.Scene.Materials, "lawn");
        ASSERT_NE(lawn, nullptr);
        CreateGrassSettings(*lawn, doc.ModelUnit.load());
        lawn->GrassSettings->BladesPerSqFt = 200;
        lawn->GrassSettings->Sections = 1;
        lawn->Changed = true;
        doc.State.SettingsChanged = true;
    }
    // The plane's settings file: the model's unit first, 18.58 blades per square foot.
    void ExpectPlaneSettings(const char* path) const
    {
        SCOPED_TRACE(path);
        ASSERT_TRUE(RunEventsUntil([&] { return fs::exists(Path("plane.cfg")); }, 30000));
        const auto bytes = ReadWholeFileLimited(Path("plane.cfg"), 1 << 20);
        const std::string text(bytes.begin(), bytes.end());
        ASSERT_EQ(text.rfind("ModelUnit = 4\r\n", 0), 0u) << text.substr(0, 40);
        const size_t at = text.find("\r\nBladesPerSqFt = ");
        ASSERT_NE(at, std::string::npos);
        std::string density = text.substr(at + 18, text.find('\r', at + 18) - at - 18);
        for (char& c : density)
            if (c == ',') c = '.';
        ASSERT_NEAR(test_support::CNumber(density), 200 * 0.09290304, 1e-3) << density;
    }
    QAction* ExitAction() const
    {
        for (QAction* a : window_->findChildren<QAction*>())
            if (a->text() == "Exit") return a;
        return nullptr;
    }
    int32_t GrassFaces() { return doc.Scene.Triangles.Count() - doc.Scene.ModelTriangleCount; }
    // the boxes besides the settings question and, on Exit, the render's
    std::vector<std::string> OtherBoxes() const
    {
        std::vector<std::string> other;
        for (const std::string& b : boxes_)
            if (!b.starts_with("Your model settings have changed.") && b != "Render is going, exit anyway?")
                other.push_back(b);
        return other;
    }
};

TEST_F(GrassSettingsSaves, EverySavePathWritesTheModelUnitAndTheTrueDensity)
{
    // File > Open of another model, Yes to the question
    Start(Path("plane.obj"));
    ASSERT_TRUE(Loaded(Path("plane.obj")));
    ASSERT_NO_FATAL_FAILURE(MakeLawn());
    openAnswer_ = Path("other.obj");
    Action("acOpenOBJ")->trigger();
    ASSERT_TRUE(Loaded(Path("other.obj")));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaneSettings("open"));

    // opened again in metres: 100 square metres at 200 blades a side (the
    // plane's back is lawn too), a face a blade
    ASSERT_TRUE(Drop(Path("plane.obj")));
    ASSERT_TRUE(Loaded(Path("plane.obj")));
    EXPECT_EQ(doc.ModelUnit.load(), muMeter);
    EXPECT_NEAR(GrassFaces(), 40000, 800);

    // another model dropped, Yes to the question
    fs::remove(Path("plane.cfg"));
    ASSERT_NO_FATAL_FAILURE(MakeLawn());
    ASSERT_TRUE(Drop(Path("other.obj")));
    ASSERT_TRUE(Loaded(Path("other.obj")));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaneSettings("drop"));

    // File > Save Model Settings
    ASSERT_TRUE(Drop(Path("plane.obj")));
    ASSERT_TRUE(Loaded(Path("plane.obj")));
    fs::remove(Path("plane.cfg"));
    ASSERT_NO_FATAL_FAILURE(MakeLawn());
    Action("acSaveSettings")->trigger();
    ASSERT_NO_FATAL_FAILURE(ExpectPlaneSettings("save"));

    // File > Exit, Yes to the question
    fs::remove(Path("plane.cfg"));
    doc.State.SettingsChanged = true;
    ASSERT_NE(ExitAction(), nullptr);
    ExitAction()->trigger();
    ASSERT_NO_FATAL_FAILURE(ExpectPlaneSettings("exit"));
    EXPECT_TRUE(OtherBoxes().empty()) << Boxes();
}

// The plane opened in inches, made a lawn and saved, then opened again in
// metres: the model stays in metres (its geometry is read so) and the lawn
// keeps its physical blade length and density, read from the file saved in
// inches; so does "Load settings from..." of that file. Every save after
// names the metre model's unit and the same lengths.
TEST_F(GrassSettingsSaves, ASettingsFileOfAnotherUnitKeepsTheUnitTheModelWasOpenedIn)
{
    // one value of plane.cfg, with a decimal point
    auto saved = [&](const char* key) {
        const auto bytes = ReadWholeFileLimited(Path("plane.cfg"), 1 << 20);
        const std::string text(bytes.begin(), bytes.end());
        const std::string head = std::string("\r\n") + key + " = ";
        size_t at = text.rfind(std::string(key) + " = ", 0) == 0 ? 0 : text.find(head);
        if (at == std::string::npos) return std::string("(no ") + key + ")";
        at = text.find(" = ", at) + 3;
        std::string value = text.substr(at, text.find('\r', at) - at);
        for (char& c : value)
            if (c == ',') c = '.';
        return value;
    };
    TfrmLoadSettingOptions* optionsDialog = nullptr;
    answer_->On([&](QWidget* w) {
        auto* d = qobject_cast<TfrmLoadSettingOptions*>(w);
        if (!d) return false;
        optionsDialog = d;
        d->rbLoadAll->setChecked(true);
        d->ContinueButton->click();
        return true;
    });
    answer_->File("dlgLoadSettings", Path("inches.cfg"));

    // in inches: lawn blades 6 to 8 inches long, 2 blades per square foot
    RegWriteInteger("ModelUnitOBJ", muInch);
    Start(Path("plane.obj"));
    ASSERT_TRUE(Loaded(Path("plane.obj")));
    ASSERT_EQ(doc.ModelUnit.load(), muInch);
    EXPECT_NEAR(doc.Settings.SceneBounds.Max.x - doc.Settings.SceneBounds.Min.x, 10, 1e-3);
    TMaterial* lawn = FindMaterial(doc.Scene.Materials, "lawn");
    ASSERT_NE(lawn, nullptr);
    CreateGrassSettings(*lawn, doc.ModelUnit.load());
    lawn->GrassSettings->BladeLengthMin = 6;
    lawn->GrassSettings->BladeLengthMax = 8;
    lawn->GrassSettings->BladesPerSqFt = 2.0f / 144;
    lawn->GrassSettings->Sections = 1;
    lawn->Changed = true;
    Action("acSaveSettings")->trigger();
    ASSERT_EQ(saved("ModelUnit"), "0");
    ASSERT_EQ(saved("BladeLengthMin"), "6");
    fs::copy_file(Path("plane.cfg"), Path("inches.cfg"));

    // The same lawn in metres, whichever way the file comes in.
    auto expectMetreLawn = [&](const char* how) {
        SCOPED_TRACE(how);
        EXPECT_EQ(doc.ModelUnit.load(), muMeter);
        // 10 m across, in inches
        EXPECT_NEAR(doc.Settings.SceneBounds.Max.x - doc.Settings.SceneBounds.Min.x, 393.7, 2);
        TMaterial* m = FindMaterial(doc.Scene.Materials, "lawn");
        ASSERT_TRUE(m && m->GrassSettings);
        EXPECT_NEAR(ConvertLength(m->GrassSettings->BladeLengthMin, muMeter, muInch), 6, 1e-4);
        EXPECT_NEAR(ConvertLength(m->GrassSettings->BladeLengthMax, muMeter, muInch), 8, 1e-4);
        EXPECT_NEAR(ConvertPerArea(m->GrassSettings->BladesPerSqFt, muMeter, muFeet), 2, 1e-5);
        // saved: the metre model's unit, the lengths in inches as before
        fs::remove(Path("plane.cfg"));
        Action("acSaveSettings")->trigger();
        EXPECT_EQ(saved("ModelUnit"), "4");
        EXPECT_NEAR(test_support::CNumber(saved("BladeLengthMin")), 6, 1e-4);
        EXPECT_NEAR(test_support::CNumber(saved("BladeLengthMax")), 8, 1e-4);
        EXPECT_NEAR(test_support::CNumber(saved("BladesPerSqFt")), 2, 1e-5);
    };

    // opened again in metres, with the settings file saved in inches
    RegWriteInteger("ModelUnitOBJ", muMeter);
    fs::copy_file(Path("inches.cfg"), Path("plane.cfg"), fs::copy_options::overwrite_existing);
    fs::last_write_time(Path("plane.cfg"), fs::last_write_time(Path("plane.obj")) + std::chrono::hours(1));
    ASSERT_TRUE(Drop(Path("plane.obj")));
    ASSERT_TRUE(Loaded(Path("plane.obj")));
    expectMetreLawn("open");
    // 100 square metres at 2 blades a square foot a side, a face a blade
    EXPECT_NEAR(GrassFaces(), 2 * 2 * 1076.39, 100);

    // "Load settings from..." the file in inches
    Action("acLoadSettingsFrom")->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return optionsDialog && Idle(); }, 30000));
    EXPECT_EQ(MainState.SettingsFileName, Path("inches.cfg"));
    MainState.SettingsFileName = Path("plane.cfg");
    expectMetreLawn("load settings from");
    // the file's unit told as not taken, at the opening and at the load
    const std::vector<std::string> told = OtherBoxes();
    ASSERT_EQ(told.size(), 2u) << Boxes();
    for (const std::string& box : told)
        EXPECT_NE(box.find("ModelUnit = 0 (the model's geometry was read in "), std::string::npos) << box;
}

// A model file's lengths do not depend on the unit: the unit its settings
// file names (the units menu's choice, saved) comes back over the one the
// model file names.
TEST_F(ModelLoadsTest, TheUnitChosenForAModelFileComesBackFromItsSettings)
{
    const std::string room = Sample("room.cmz"); // centimetres
    std::ofstream(Path("room.cfg")) << "ModelUnit = 1\r\nGamma = 1.5\r\n";
    fs::last_write_time(Path("room.cfg"), fs::last_write_time(room) + std::chrono::hours(1));
    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 1.5f);
    EXPECT_EQ(doc.ModelUnit.load(), muFeet);
}

// A settings file whose grass no machine could hold: the material is named
// and grows nothing, and the model opens as usual.
TEST_F(GrassSettingsSaves, GrassNoMachineCouldHoldIsRefusedAndTheModelOpens)
{
    std::ofstream(Path("plane.cfg")) << "ModelUnit = 4\r\n[MATERIAL=BEGIN]\r\nName = lawn\r\nIsGrass = -1\r\n"
                                        "Sections = 3\r\nBladesPerSqFt = 1E12\r\n[MATERIAL=END]\r\n";
    fs::last_write_time(Path("plane.cfg"), fs::last_write_time(Path("plane.obj")) + std::chrono::hours(1));
    Start(Path("plane.obj"));
    ASSERT_TRUE(Loaded(Path("plane.obj")));
    EXPECT_EQ(GrassFaces(), 0);
    EXPECT_FALSE(doc.Scene.Triangles.Empty());
    // no question of how many blades: the refusal alone
    const std::vector<std::string> other = OtherBoxes();
    ASSERT_EQ(other.size(), 1u) << Boxes();
    EXPECT_NE(other[0].find("\"lawn\""), std::string::npos) << other[0];
    // with the blades it would take: 10^12 a square foot over both sides of
    // 100 square metres
    const size_t at = other[0].find("\"lawn\": ");
    ASSERT_NE(at, std::string::npos);
    std::string digits;
    for (size_t i = at + 8; i < other[0].size() && other[0][i] != ' '; ++i)
        if (std::isdigit(static_cast<unsigned char>(other[0][i]))) digits += other[0][i];
    ASSERT_FALSE(digits.empty()) << other[0];
    EXPECT_NEAR(test_support::CNumber(digits), 2e12 * 100 / 0.09290304, 2e12 * 100 / 0.09290304 * 1e-3)
        << other[0];
}

// The grass frame's count is the count that grows, blade for blade, on a
// lawn whose triangles each hold a fraction of a blade.
TEST_F(GrassSettingsSaves, TheGrassFrameCountsTheBladesThatGrow)
{
    // 3 m x 3 m of 30 x 30 squares: 1,800 triangles of 0.005 square metres,
    // at 130 blades a square metre 0.65 of a blade on each side
    {
        std::ofstream obj(Path("grid.obj"));
        for (int y = 0; y <= 30; ++y)
            for (int x = 0; x <= 30; ++x)
                obj << "v " << x / 10.0 << " " << y / 10.0 << " 0\n";
        obj << "usemtl lawn\n";
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 30; ++x) {
                const int a = y * 31 + x + 1;
                obj << "f " << a << " " << a + 1 << " " << a + 31 << "\nf " << a + 1 << " " << a + 32 << " "
                    << a + 31 << "\n";
            }
    }
    std::ofstream(Path("grid.cfg")) << "ModelUnit = 4\r\n[MATERIAL=BEGIN]\r\nName = lawn\r\nIsGrass = -1\r\n"
                                       "Sections = 1\r\nBladesPerSqFt = 12.0773952\r\n[MATERIAL=END]\r\n";
    fs::last_write_time(Path("grid.cfg"), fs::last_write_time(Path("grid.obj")) + std::chrono::hours(1));
    Start(Path("grid.obj"));
    ASSERT_TRUE(Loaded(Path("grid.obj"))) << Boxes();
    const int32_t grown = GrassFaces();
    ASSERT_GT(grown, 2100);
    ASSERT_LT(grown, 2600);

    window_->SettingsMenu()->ClickHeader(stMaterialEditor);
    auto* editor = qobject_cast<TfrmMaterialEditor*>(window_->SettingsMenu()->OpenSettingsFrame());
    ASSERT_NE(editor, nullptr);
    editor->FillMaterialLists();
    editor->cbGrass->setCurrentIndex(editor->cbGrass->findText("lawn"));
    editor->cbMaterialsSelect(editor->cbGrass);
    auto* frame = qobject_cast<TfrmGrassMaterial*>(editor->CurrentFrame());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->BladeCountLabel->text().toStdString(),
              "Blades/Poly = " + FormatNumberN(grown, 0) + "/" + FormatNumberN(grown, 0));
}

TEST_F(ModelLoadsTest, AFailedLoadLeavesTheWindowOfNoModel)
{
    const std::string room = Sample("room.cmz");
    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    // a file that reads as a model, and holds none
    std::ofstream(Path("garbage.obj")) << "v 0 0 0\nv 1 0 0\nthis is no model\n\x01\x02\x03 at all\n";

    ASSERT_TRUE(Drop(Path("garbage.obj")));
    ASSERT_TRUE(
        RunEventsUntil([&] { return !boxes_.empty() && Idle() && doc.Scene.Triangles.Empty(); }, 30000))
        << Boxes();
    RunEventsUntil([] { return false; }, 100);
    EXPECT_EQ(boxes_.size(), 1u) << Boxes();
    // no name of the failed file over a picture of the old model
    EXPECT_EQ(window_->windowTitle().toStdString(), ResourceLine(5));
    EXPECT_TRUE(MainState.ModelFileName.empty());
    EXPECT_TRUE(MainState.LoadedModelPath.empty());
    EXPECT_TRUE(doc.Session().Film.DisplayImage.Empty());
    auto* size = window_->findChild<QToolButton*>("BitBtn1");
    ASSERT_NE(size, nullptr);
    EXPECT_GT(doc.Camera.ViewWidth, 1);
    EXPECT_GT(doc.Camera.ViewHeight, 1);
    EXPECT_EQ(size->text().toStdString(),
              std::to_string(doc.Camera.ViewWidth) + "x" + std::to_string(doc.Camera.ViewHeight));
    UpdateActionStates(doc);
    QAction* render = Action("acQuickRender");
    EXPECT_FALSE(render->isEnabled());
    EXPECT_NE(render->toolTip().toStdString().find("Open a model first"), std::string::npos)
        << render->toolTip().toStdString();
    EXPECT_FALSE(Action("acSaveRender")->isEnabled());

    // and the next model loads into it
    ASSERT_TRUE(Drop(room));
    ASSERT_TRUE(Loaded(room)) << Boxes();
    EXPECT_NE(window_->windowTitle().toStdString(), ResourceLine(5));
}

// The video's save dialog proposes the open model's folder and name: after
// a video of one model, another model's first video is proposed beside it,
// not where the last model's went.
TEST_F(ModelLoadsTest, TheVideoDialogProposesTheOpenModelsFolderAndName)
{
    auto sampleIn = [&](const std::string& folder, const std::string& name) {
        fs::create_directories(Path(folder));
        fs::copy_file(std::string(CX_SOURCE_DIR) + "/samples/sample.cmz", Path(folder + "/" + name));
        fs::copy(std::string(CX_SOURCE_DIR) + "/samples/sample_textures", Path(folder + "/sample_textures"));
        return Path(folder + "/" + name);
    };
    const std::string room = sampleIn("a", "room.cmz");
    const std::string hall = sampleIn("b", "hall.cmz");
    struct Proposal
    {
        std::string folder, name;
    };
    std::vector<Proposal> proposed;
    std::string videoAnswer;
    answer_->On([&](QWidget* w) {
        auto* d = qobject_cast<QFileDialog*>(w);
        if (!d || d->windowTitle() != "Save video as" || d->property("answered").isValid()) return false;
        d->setProperty("answered", true);
        const QStringList files = d->selectedFiles();
        proposed.push_back(
            {d->directory().absolutePath().toStdString(),
             files.isEmpty() ? std::string() : QFileInfo(files.front()).fileName().toStdString()});
        if (videoAnswer.empty()) {
            QTimer::singleShot(0, d, [d] { d->reject(); });
        } else {
            if (QWidget* f = d->focusWidget()) f->clearFocus();
            d->selectFile(QString::fromStdString(videoAnswer));
            QTimer::singleShot(0, d, [d] { static_cast<QDialog*>(d)->accept(); });
        }
        return true;
    });
    // the export is stopped as soon as it runs: only the dialog matters here
    QTimer stopper;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (MainState.VideoExportRunning.load()) window_->Animation()->acStopAnim->trigger();
    });
    stopper.start(5);
    auto saveVideo = [&] {
        EXPECT_TRUE(RunEventsUntil([&] { return Idle() && Action("acSaveAnim")->isEnabled(); }, 60000));
        Action("acSaveAnim")->trigger();
        EXPECT_TRUE(RunEventsUntil([] { return !MainState.VideoExportRunning.load(); }, 60000));
    };

    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    videoAnswer = Path("a/room-walk.avi");
    saveVideo();
    ASSERT_EQ(proposed.size(), 1u);
    EXPECT_EQ(proposed[0].folder, Path("a"));
    EXPECT_EQ(fs::path(proposed[0].name).stem().string(), "room");

    settingsAnswer_ = QMessageBox::No;
    openAnswer_ = hall;
    Action("acOpenOBJ")->trigger();
    ASSERT_TRUE(Loaded(hall)) << Boxes();
    openAnswer_.clear();
    videoAnswer.clear();
    saveVideo();
    ASSERT_EQ(proposed.size(), 2u);
    EXPECT_EQ(proposed[1].folder, Path("b"));
    EXPECT_EQ(fs::path(proposed[1].name).stem().string(), "hall");
}

TEST_F(ModelLoadsTest, FilesAModelLoadMissesAreToldOnceTogether)
{
    std::ofstream(Path("desk.mtl")) << "newmtl oak\nKd 0.5 0.4 0.3\nmap_Kd wood.jpg\n"
                                       "newmtl pine\nKd 0.6 0.5 0.3\nmap_Kd wood.jpg\n"
                                       "newmtl steel\nKd 0.6 0.6 0.6\nmap_Kd brushed.png\n";
    std::ofstream(Path("desk.obj")) << "mtllib desk.mtl\nv 0 0 0\nv 40 0 0\nv 0 40 0\nv 40 40 0\n"
                                       "usemtl oak\nf 1 2 3\nusemtl pine\nf 2 4 3\nusemtl steel\nf 1 3 4\n";
    Start(Path("desk.obj"));
    ASSERT_TRUE(Loaded(Path("desk.obj"))) << Boxes();
    ASSERT_TRUE(RunEventsUntil([] { return Idle(); }, 60000));
    ASSERT_EQ(boxes_.size(), 1u) << Boxes();
    const std::string& text = boxes_[0];
    for (const char* name : {"wood.jpg", "brushed.png"}) {
        const size_t first = text.find(name);
        EXPECT_NE(first, std::string::npos) << name << " in " << text;
        EXPECT_EQ(text.find(name, first + 1), std::string::npos) << name << " twice in " << text;
    }
}

TEST_F(ModelLoadsTest, RenderDataCommandsSayWhyTheyWaitWhilePaused)
{
    const std::string room = Sample("room.cmz");
    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    SetRenderSize(doc, 24, 16);
    ASSERT_TRUE(RunEventsUntil([&] { return Idle() && Action("acQuickRender")->isEnabled(); }, 60000));
    Action("acQuickRender")->trigger();
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 1; }, 60000));
    ASSERT_TRUE(RunEventsUntil([&] { return Action("acPause")->isEnabled(); }, 60000));
    Action("acPause")->trigger();
    ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0; }, 30000));
    ASSERT_TRUE(Action("acPause")->isChecked());
    UpdateActionStates(doc);
    for (const char* name : {"acSaveRender", "acLoadRender"}) {
        QAction* a = Action(name);
        EXPECT_FALSE(a->isEnabled()) << name;
        // said where the user looks: the tooltip and the status line
        EXPECT_NE(a->toolTip().toStdString().find("paused: press Stop"), std::string::npos)
            << name << ": " << a->toolTip().toStdString();
        EXPECT_NE(a->statusTip().toStdString().find("paused: press Stop"), std::string::npos)
            << name << ": " << a->statusTip().toStdString();
    }
    Action("acStop")->trigger();
    ASSERT_TRUE(RunEventsUntil(
        [] { return RunState.DrawThreadsRunning.load() == 0 && !MainWindow().IdleTimerEnabled(); }, 30000));
    UpdateActionStates(doc);
    for (const char* name : {"acSaveRender", "acLoadRender"}) {
        QAction* a = Action(name);
        EXPECT_TRUE(a->isEnabled()) << name;
        EXPECT_EQ(a->toolTip().toStdString().find("Stop"), std::string::npos) << a->toolTip().toStdString();
    }
}

// A new user's first start on the bundled sample: it opens and renders with
// no box to close first; that its section cuts show through is said in the
// hint line under the view, once.
TEST_F(ModelLoadsTest, TheSampleOpensCleanlyAtTheFirstStart)
{
    RegRemoveValue("WarnSecCuts"); // a first start: nothing stored yet
    RegWriteBool("AutoStartRender", true);
    Start(Sample("sample.cmz"));
    ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= 1; }, 60000)) << Boxes();
    EXPECT_TRUE(boxes_.empty()) << Boxes();
    auto* hints = window_->findChild<QStatusBar*>("StatusBar1");
    ASSERT_NE(hints, nullptr);
    EXPECT_TRUE(hints->currentMessage().startsWith("Section cuts are enabled"))
        << hints->currentMessage().toStdString();
    EXPECT_FALSE(RegReadBool("WarnSecCuts", true));
}

// Commands that cannot run say why, and a load that fails leaves nothing of
// the render before it on screen.
TEST_F(ModelLoadsTest, CommandsThatCannotRunSayWhyAndAFailedLoadLeavesNoProgress)
{
    // no model (as at the program's start): adding a view waits for one,
    // and says so
    DiscardModel(doc);
    Start("");
    ASSERT_TRUE(RunEventsUntil([&] { return window_->FirstShowDone(); }, 10000));
    UpdateActionStates(doc);
    auto* add = window_->findChild<QToolButton*>("sbScenes1");
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(add->toolTip().startsWith("Add a scene using the current")) << add->toolTip().toStdString();
    EXPECT_TRUE(add->toolTip().contains("Open a model first")) << add->toolTip().toStdString();
    // the animation frame's preview: its own hint, then why it waits
    window_->SettingsMenu()->ClickHeader(stAnimation);
    auto* preview = window_->findChild<QPushButton*>("btnPrevAnim");
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->isEnabled());
    const QStringList lines = preview->toolTip().split('\n');
    ASSERT_EQ(lines.size(), 2) << preview->toolTip().toStdString();
    EXPECT_EQ(lines[0], "Play the scenes in draft mode.");
    EXPECT_FALSE(lines[1].isEmpty());
    window_.reset();

    // a render goes on: adding a view waits for its end, and says so
    RegWriteBool("AutoStartRender", true);
    const std::string room = Sample("room.cmz");
    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    SetRenderSize(doc, 24, 16);
    auto* progress = window_->findChild<QLabel*>("lblFrameProgress");
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(RunEventsUntil([&] { return progress->text().startsWith("This frame: "); }, 60000));
    add = window_->findChild<QToolButton*>("sbScenes1");
    UpdateActionStates(doc);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(add->toolTip().contains("A render is running: press Stop")) << add->toolTip().toStdString();

    // a load that fails leaves no progress of the render before it
    std::ofstream(Path("garbage.obj")) << "v 0 0 0\nv 1 0 0\nthis is no model\n";
    ASSERT_TRUE(Drop(Path("garbage.obj")));
    ASSERT_TRUE(
        RunEventsUntil([&] { return !boxes_.empty() && Idle() && doc.Scene.Triangles.Empty(); }, 30000))
        << Boxes();
    EXPECT_EQ(progress->text().toStdString(), "");
    UpdateActionStates(doc);
    EXPECT_FALSE(add->isEnabled());
    EXPECT_TRUE(add->toolTip().contains("Open a model first")) << add->toolTip().toStdString();
}

// Another model opened, or dropped, while a render goes on asks the question
// that Exit asks; No keeps the render as it was (going on, or held by Pause),
// and comes before the question about the changed settings.
TEST_F(ModelLoadsTest, ALoadAsksBeforeItReplacesARenderAndNoKeepsIt)
{
    const std::string room = Sample("room.cmz");
    const std::string hall = Sample("hall.cmz");
    RegWriteBool("AutoStartRender", true);
    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    SetRenderSize(doc, 24, 16);
    ASSERT_TRUE(RunEventsUntil(
        [&] { return doc.State.PassCount.load() >= 2 && MainWindow().IdleTimerEnabled(); }, 60000));
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    auto asked = [&](const std::string& question) {
        int n = 0;
        for (const std::string& b : boxes_)
            n += b == question;
        return n;
    };
    const std::string renderQuestion = "Render is going, open anyway?";
    const std::string settingsQuestion = "Your model settings have changed. Save now?";

    // Ctrl+O while rendering, No: the render goes on, nothing else is asked
    doc.State.SettingsChanged = true;
    renderAnswer_ = QMessageBox::No;
    openAnswer_ = hall;
    QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(RunEventsUntil([&] { return asked(renderQuestion) == 1 && Idle(); }, 20000)) << Boxes();
    EXPECT_EQ(asked(settingsQuestion), 0) << Boxes();
    EXPECT_EQ(MainState.LoadedModelPath, room);
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    const int32_t passes = doc.State.PassCount.load();
    EXPECT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() > passes; }, 60000))
        << "the render goes on";

    // paused, and the render data of another model dropped, No: it stays paused
    ASSERT_TRUE(RunEventsUntil([&] { return Action("acPause")->isEnabled(); }, 10000));
    Action("acPause")->trigger();
    ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0; }, 30000));
    const std::vector<TVec4> sums(24 * 16, TVec4{0.2f, 0.2f, 0.2f, 0});
    const std::vector<int32_t> counts(sums.size(), 2);
    const std::vector<uint8_t> bytes = EncodeRenderData(24, 16, 2, 0, sums, counts);
    std::ofstream(Path("hall.cdz"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(Drop(Path("hall.cdz")));
    ASSERT_TRUE(RunEventsUntil([&] { return asked(renderQuestion) == 2 && Idle(); }, 20000)) << Boxes();
    EXPECT_EQ(MainState.LoadedModelPath, room);
    EXPECT_TRUE(Action("acPause")->isChecked());
    EXPECT_GT(RunState.PauseDepth.load(), 0);
    EXPECT_FALSE(MainWindow().IdleTimerEnabled());
    // pressed again, Pause lets it go on
    const int32_t held = doc.State.PassCount.load();
    Action("acPause")->trigger();
    EXPECT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() > held; }, 60000))
        << "the render goes on";

    // Yes: then the settings question, then the other model
    renderAnswer_ = QMessageBox::Yes;
    settingsAnswer_ = QMessageBox::No;
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_.get(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(Loaded(hall)) << Boxes();
    ASSERT_GE(boxes_.size(), 2u);
    EXPECT_EQ(asked(renderQuestion), 3) << Boxes();
    EXPECT_EQ(boxes_[boxes_.size() - 2], renderQuestion) << Boxes();
    EXPECT_EQ(boxes_.back(), settingsQuestion) << Boxes();
}

// A file that turns out to be no model (a text file named ".cmz", an empty
// one) costs nothing, opened or dropped, idle or while rendering: it is
// refused by name, and the open model, its picture and its render stay. (It
// once threw them away and left the window empty.) A drop is refused before
// the render is asked about.
TEST_F(ModelLoadsTest, AFileThatIsNoModelKeepsTheOpenOne)
{
    const std::string room = Sample("room.cmz");
    Start(room);
    ASSERT_TRUE(Loaded(room)) << Boxes();
    SetRenderSize(doc, 24, 16);
    std::ofstream(Path("notes.cmz")) << "Shopping list\r\nmilk\r\n";
    std::ofstream(Path("empty.obj"));
    const std::string title = window_->windowTitle().toStdString();
    const size_t faces = doc.Scene.Triangles.Count();
    struct Case
    {
        const char* file;
        bool rendering;
        const char* says;
    } cases[] = {
        {"notes.cmz", false, "This is not a Candelorix model file"},
        {"notes.cmz", true, "This is not a Candelorix model file"},
        {"empty.obj", true, "The model file \"empty.obj\" is empty"},
    };
    for (const Case& c : cases)
        for (const bool drop : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (c.rendering ? ", rendering, " : ", idle, ") +
                         (drop ? "dropped" : "opened"));
            ASSERT_TRUE(RunEventsUntil(
                [&] {
                    return Idle() && RunState.DrawThreadsRunning.load() == 0 &&
                           !MainWindow().IdleTimerEnabled();
                },
                60000));
            if (c.rendering) {
                const int32_t before = doc.State.PassCount.load();
                Action("acQuickRender")->trigger();
                ASSERT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() >= before + 2; }, 60000));
            }
            boxes_.clear();
            doc.State.SettingsChanged = true;
            if (drop) {
                ASSERT_TRUE(Drop(Path(c.file)));
            } else {
                openAnswer_ = Path(c.file);
                Action("acOpenOBJ")->trigger();
            }
            ASSERT_TRUE(RunEventsUntil(
                [&] { return Idle() && !boxes_.empty() && boxes_.back().starts_with(c.says); }, 30000))
                << Boxes();
            // asked only what Open asks before its dialog; nothing of the settings
            std::vector<std::string> want;
            if (c.rendering && !drop) want.push_back("Render is going, open anyway?");
            want.push_back(boxes_.back());
            EXPECT_EQ(boxes_, want) << Boxes();
            EXPECT_TRUE(doc.State.SettingsChanged.load());
            EXPECT_EQ(MainState.LoadedModelPath, room);
            EXPECT_EQ(MainState.ModelFileName, room);
            EXPECT_EQ(doc.Scene.Triangles.Count(), faces);
            EXPECT_EQ(window_->windowTitle().toStdString(), title);
            EXPECT_FALSE(doc.Session().Film.DisplayImage.Empty());
            if (c.rendering) {
                const int32_t passes = doc.State.PassCount.load();
                EXPECT_TRUE(RunEventsUntil([&] { return doc.State.PassCount.load() > passes; }, 60000))
                    << "the render goes on";
                Action("acStop")->trigger();
            }
        }
    doc.State.SettingsChanged = false;
    openAnswer_.clear();
}

// A model opened idle (Render waits) shows its picture without a render:
// no "Rendering...", no Stop or Pause, under Auto Size too (where the size
// that followed the window gave it a pass of its own that said so).
TEST_F(ModelLoadsTest, AModelOpenedIdleShowsNoRender)
{
    const std::string room = Sample("room.cmz");
    for (const bool autoSize : {false, true}) {
        SCOPED_TRACE(autoSize ? "Auto Size" : "as the model asks");
        Start("");
        ASSERT_TRUE(RunEventsUntil([&] { return window_->FirstShowDone(); }, 10000));
        if (autoSize) acVPAutoSizeExecute(doc);
        std::vector<std::string> said;
        auto* status = window_->findChild<QLabel*>("lblStatus");
        bool loaded = false;
        const int32_t listener = AddActionStatesListener([&](const TActionStates& s) {
            if (!loaded) return;
            if (s.showRendering) said.push_back("states: rendering");
            if (s.acStop) said.push_back("states: Stop");
            if (s.acPause) said.push_back("states: Pause");
        });
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (loaded && status->text() == "Rendering...") said.push_back("status: Rendering...");
        });
        watch.start(1);
        openAnswer_ = room;
        Action("acOpenOBJ")->trigger();
        ASSERT_TRUE(RunEventsUntil([&] { return CurrentTask.load() != wkNone; }, 10000));
        ASSERT_TRUE(RunEventsUntil([&] { return CurrentTask.load() == wkNone; }, 60000));
        loaded = true;
        RunEventsUntil([] { return false; }, 500);
        ASSERT_TRUE(RunEventsUntil([] { return RunState.DrawThreadsRunning.load() == 0 && Idle(); }, 60000));
        RemoveActionStatesListener(listener);
        EXPECT_EQ(MainState.LoadedModelPath, room);
        std::string all;
        for (const std::string& x : said)
            if (all.find(x) == std::string::npos) all += "[" + x + "] ";
        EXPECT_EQ(all, "");
        EXPECT_EQ(status->text().toStdString(), "Ready");
        openAnswer_.clear();
    }
}

} // namespace
} // namespace cx
