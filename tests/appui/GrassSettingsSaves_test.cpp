// A grass material of a metre model, saved by each way the window saves
// settings (File > Open and a drop with the question answered Yes, Exit with
// Yes, File > Save) and opened again: the file holds the model's unit and
// the density per square foot, and the grass grows as dense as it was.
#include <gtest/gtest.h>

#include <QAction>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "WindowTest.h"
#include "app/control/MainWindowCore.h"
#include "app/control/RenderPass.h"
#include "app/control/Worker.h"
#include "app/ui/MainWindow.h"
#include "editors/widgets/dlfModelUnit.h"
#include "scene/AtomicFile.h"
#include "scene/Material.h"
#include "scene/ModelUnit.h"
#include "scene/Registry.h"
#include "scene/RunState.h"
#include "scene/Triangle.h"
#include "tests/common/ModalAnswerer.h"

namespace cx {
namespace {

namespace fs = std::filesystem;
using testing_qt::RunEventsUntil;

class GrassSettingsSaves : public test::WindowTest
{
  protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        RegWriteBool("AutoStartRender", false);
        RegWriteInteger("ModelUnitOBJ", muMeter); // the unit question offers metres
        SettingsChanged = false;
        // a 10 m x 10 m plane and a second model to open over it
        std::ofstream(Path("plane.obj")) << "v 0 0 0\nv 10 0 0\nv 0 10 0\nv 10 10 0\nusemtl lawn\n"
                                            "f 1 2 3\nf 2 4 3\n";
        std::ofstream(Path("other.obj")) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
        answer_ = std::make_unique<test::TAnswerer>();
        answer_->On([](QWidget* w) {
            auto* d = qobject_cast<TfrmModelUnit*>(w);
            if (!d) return false;
            d->BitBtn1->click();
            return true;
        });
        answer_->Box("Swap YZ?", QMessageBox::No);
        answer_->On([this](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (!d || d->property("answered").isValid()) return false;
            d->setProperty("answered", true);
            if (QWidget* f = d->focusWidget()) f->clearFocus();
            d->selectFile(QString::fromStdString(openAnswer_));
            QTimer::singleShot(0, d, [d] { static_cast<QDialog*>(d)->accept(); });
            return true;
        });
        // the settings question (and on Exit the render's) is answered Yes,
        // every other box kept
        answer_->On([this](QWidget* w) {
            auto* b = qobject_cast<QMessageBox*>(w);
            if (!b) return false;
            const std::string text = b->text().toStdString();
            if (!text.starts_with("Your model settings have changed.") &&
                text != "Render is going, exit anyway?")
                boxes_.push_back(text);
            // a question of how many blades to grow is declined, as a user would
            const bool yes = b->standardButtons().testFlag(QMessageBox::Yes) &&
                             text.find("will be generated") == std::string::npos;
            b->button(yes                                              ? QMessageBox::Yes
                      : b->standardButtons().testFlag(QMessageBox::No) ? QMessageBox::No
                                                                       : QMessageBox::Ok)
                ->click();
            return true;
        });
    }
    void TearDown() override
    {
        if (window_) {
            acStopExecute();
            RunEventsUntil([] { return Idle() && DrawThreadsRunning.load() == 0; }, 30000);
        }
        window_.reset();
        answer_.reset();
    }

    static bool Idle() { return WorkThread.load() == nullptr && CurrentTask.load() == wkNone; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Start(const std::string& file)
    {
        window_ = std::make_unique<TfrmMain>();
        window_->resize(420, 320);
        window_->SetCommandLineFile(file);
        window_->show();
    }
    bool Loaded(const std::string& model) const
    {
        return RunEventsUntil([&] { return Idle() && LoadedModelPath == model && !Triangles.Empty(); },
                              60000);
    }
    QAction* Action(const char* name) const { return window_->findChild<QAction*>(name); }
    QAction* ExitAction() const
    {
        for (QAction* a : window_->findChildren<QAction*>())
            if (a->text() == "Exit") return a;
        return nullptr;
    }
    // The plane's material made grass of 200 blades per square metre (0.02
    // per square centimetre), as the grass frame's Apply stores it.
    static void MakeLawn()
    {
        ASSERT_EQ(ModelUnit.load(), muMeter);
        TMaterial* lawn = FindMaterial("lawn");
        ASSERT_NE(lawn, nullptr);
        CreateGrassSettings(*lawn);
        lawn->GrassSettings->BladesPerSqFt = 200;
        lawn->GrassSettings->Sections = 1;
        lawn->Changed = true;
        SettingsChanged = true;
    }
    // The plane's settings file: the model's unit first, 18.58 blades per square foot.
    void ExpectPlaneSettings(const char* path)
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
        ASSERT_NEAR(std::stod(density), 200 * 0.09290304, 1e-3) << density;
    }
    bool Drop(const std::string& name)
    {
        return test::DragAndDrop(window_.get(), QPoint(window_->width() / 2, window_->height() / 2),
                                 {QUrl::fromLocalFile(QString::fromStdString(Path(name)))});
    }
    int32_t GrassFaces() const { return Triangles.Count() - ModelTriangleCount; }

    const std::string dir_ = configDir_.Path();
    std::unique_ptr<test::TAnswerer> answer_;
    std::unique_ptr<TfrmMain> window_;
    std::vector<std::string> boxes_;
    std::string openAnswer_;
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
    ASSERT_TRUE(Drop("plane.obj"));
    ASSERT_TRUE(Loaded(Path("plane.obj")));
    EXPECT_EQ(ModelUnit.load(), muMeter);
    EXPECT_NEAR(GrassFaces(), 40000, 800);

    // another model dropped, Yes to the question
    fs::remove(Path("plane.cfg"));
    ASSERT_NO_FATAL_FAILURE(MakeLawn());
    ASSERT_TRUE(Drop("other.obj"));
    ASSERT_TRUE(Loaded(Path("other.obj")));
    ASSERT_NO_FATAL_FAILURE(ExpectPlaneSettings("drop"));

    // File > Save Model Settings
    ASSERT_TRUE(Drop("plane.obj"));
    ASSERT_TRUE(Loaded(Path("plane.obj")));
    fs::remove(Path("plane.cfg"));
    ASSERT_NO_FATAL_FAILURE(MakeLawn());
    Action("acSaveSettings")->trigger();
    ASSERT_NO_FATAL_FAILURE(ExpectPlaneSettings("save"));

    // File > Exit, Yes to the question
    fs::remove(Path("plane.cfg"));
    SettingsChanged = true;
    ASSERT_NE(ExitAction(), nullptr);
    ExitAction()->trigger();
    ASSERT_NO_FATAL_FAILURE(ExpectPlaneSettings("exit"));
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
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
    ASSERT_EQ(boxes_.size(), 1u); // no question of how many blades: the refusal alone
    EXPECT_NE(boxes_[0].find("\"lawn\""), std::string::npos) << boxes_[0];
    EXPECT_FALSE(Triangles.Empty());
}

} // namespace
} // namespace cx
