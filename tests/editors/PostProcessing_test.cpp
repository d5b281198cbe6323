#include "editors/widgets/PostProcessing.h"

#include <QLocale>

#include <atomic>
#include <clocale>
#include <vector>

#include "EditorsTest.h"
#include "control/MainWindowCore.h"
#include "control/RenderPass.h"
#include "editors/core/PostProcessingValues.h"
#include "qtsupport/QtText.h"
#include "render/RenderSession.h"
#include "runstate/PassControl.h"
#include "tests/common/FixedPassGate.h"

namespace cx {
namespace {

using test::EditorsTest;

class PostProcessingTest : public EditorsTest
{
  protected:
    void SetUp() override
    {
        EditorsTest::SetUp();
        // no draw thread may start here: the gate of the pass start stays shut
        savedGate_ = &PassGate();
        InstallPassGate(&test_support::ClosedPassGate());
    }
    void TearDown() override
    {
        InstallPassGate(savedGate_);
        EditorsTest::TearDown();
    }
    IPassGate* savedGate_ = nullptr;
};

// Each slider moves the one setting it names: a typed value within the
// range is taken and shown, its ends too, one beyond it is refused and told
// on the hint line (once "0.001" and "99" typed into Gamma became 0.01 and
// 10 unsaid), and a double click restores the default; the other five
// settings stay.
TEST_F(PostProcessingTest, EachSliderMovesItsSettingWithinItsRange)
{
    struct Row
    {
        std::atomic<float>* setting;
        float min, max, def;
        const char* typed;
        float value;
        const char* caption; // after the typed value
    } rows[] = {
        {&doc.Settings.Gamma, 0.01f, 10, 2.2f, "3", 3, "Gamma = 3.00"},
        {&doc.Settings.Intensity, -2000, 2000, 0, "-12.5", -12.5f, "Intensity = -12.5"},
        {&doc.Settings.Exposure, -1, 1, 0, "0.25", 0.25f, "Exposure = 0.25"},
        {&doc.Settings.Brightness, -1, 1, 0, "-0.5", -0.5f, "Brightness = -0.50"},
        {&doc.Settings.Contrast, -1, 1, 0, "0.75", 0.75f, "Contrast = 0.75"},
        {&doc.Settings.Saturation, -1, 1, 0, "-0.3", -0.3f, "Saturation = -0.30"},
    };
    auto all = [&] {
        std::vector<float> v;
        for (const Row& r : rows)
            v.push_back(r.setting->load());
        return v;
    };
    TfrmPostProcessing frame(doc);
    frame.show();
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        TXKTPanel* slider = frame.Slider(TPostProcessingSlider(i));
        std::vector<float> others = all();
        TypeAndPress(frame.OpenNumberEdit(slider), r.typed, Qt::Key_Return);
        EXPECT_FLOAT_EQ(r.setting->load(), r.value);
        EXPECT_EQ(slider->Caption(), r.caption);
        others[size_t(i)] = r.value;
        EXPECT_EQ(all(), others);

        for (const double beyond : {double(r.max) * 10 + 1, double(r.min) - 100, double(r.min) / 10}) {
            if (beyond >= r.min && beyond <= r.max) continue;
            HeadlessMainForm().hintText.clear();
            TypeAndPress(frame.OpenNumberEdit(slider), QString::number(beyond), Qt::Key_Return);
            EXPECT_FLOAT_EQ(r.setting->load(), r.value) << beyond;
            EXPECT_EQ(slider->Caption(), r.caption);
            EXPECT_EQ(HeadlessMainForm().hintText.rfind(
                          "\"" + QString::number(beyond).toStdString() + "\" is outside ", 0),
                      0u)
                << HeadlessMainForm().hintText;
        }
        TypeAndPress(frame.OpenNumberEdit(slider), QString::number(double(r.max)), Qt::Key_Return);
        EXPECT_FLOAT_EQ(r.setting->load(), r.max);
        TypeAndPress(frame.OpenNumberEdit(slider), QString::number(double(r.min)), Qt::Key_Return);
        EXPECT_FLOAT_EQ(r.setting->load(), r.min);
        DoubleClick(slider);
        EXPECT_FLOAT_EQ(r.setting->load(), r.def);
        others[size_t(i)] = r.def;
        EXPECT_EQ(all(), others);
    }
    // the intensity multiplier follows the intensity
    TypeAndPress(frame.OpenNumberEdit(frame.Slider(ppIntensity)), "10", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Settings.IntensityMult.load(), 2);
    // a load shows the settings on the sliders
    doc.Settings.Gamma = 1.8f;
    doc.Settings.Saturation = 0.4f;
    frame.LoadFrameSettings();
    EXPECT_EQ(frame.Slider(ppGamma)->Caption(), "Gamma = 1.80");
    EXPECT_EQ(frame.Slider(ppSaturation)->Caption(), "Saturation = 0.40");
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Under a desktop locale with a decimal comma (and its C locale set too,
// which no reader consults) a typed number takes the comma, as the number
// edit shows it; a point, which groups thousands there, is refused and told
// why, never read as another number. Once "2,5" was refused in every field.
TEST_F(PostProcessingTest, TypedNumbersTakeTheDesktopsDecimalComma)
{
    // the locale the program had, put back at the end
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const char* names[] = {"de_DE.UTF-8", "de_DE.utf8"};
    const char* set = nullptr;
    for (const char* n : names)
        if ((set = std::setlocale(LC_ALL, n))) break;
    if (!set) GTEST_SKIP() << "no German locale installed";
    TScopedSeparators restored(".", ",");
    TakeSystemSeparators(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(SystemDecimalSeparator(), ',');
    TfrmPostProcessing frame(doc);
    frame.show();
    TXKTPanel* gamma = frame.Slider(ppGamma);
    TNumberEdit* edit = frame.OpenNumberEdit(gamma);
    EXPECT_EQ(edit->text(), "2,20");
    TypeAndPress(edit, "2,5", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 2.5f);
    EXPECT_EQ(gamma->Caption(), "Gamma = 2,50");
    for (const char* refused : {"2.5", "1.000"}) {
        HeadlessMainForm().hintText.clear();
        TypeAndPress(frame.OpenNumberEdit(gamma), refused, Qt::Key_Return);
        EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 2.5f);
        EXPECT_EQ(
            HeadlessMainForm().hintText.rfind(std::string("\"") + refused +
                                                  "\" is not a number (the decimal point here is \",\"; "
                                                  "\".\" groups thousands): ",
                                              0),
            0u)
            << HeadlessMainForm().hintText;
    }
    std::setlocale(LC_ALL, before.c_str());
}

TEST_F(PostProcessingTest, IntensityMultiplier)
{
    EXPECT_FLOAT_EQ(IntensityMultOf(-2000), 1.0f / 201);
    EXPECT_FLOAT_EQ(IntensityMultOf(-10), 0.5f);
    EXPECT_FLOAT_EQ(IntensityMultOf(0), 1);
    EXPECT_FLOAT_EQ(IntensityMultOf(10), 2);
    EXPECT_FLOAT_EQ(IntensityMultOf(2000), 201);
}

TEST_F(PostProcessingTest, AChangeRedevelopsWithoutPauseOrRestart)
{
    TPassControl& control = doc.Session().Control;
    TfrmPostProcessing frame(doc);
    frame.show();
    // a render runs: its samples stay, a re-development is asked for
    RunState.RenderActive = true;
    doc.State.PassCount = 7;
    doc.Settings.Gamma = 1.0f;
    frame.LoadFrameSettings();
    DoubleClick(frame.Slider(ppGamma));
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 2.2f);
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_EQ(doc.State.PassCount.load(), 7);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    // the pass start took the request at once (no draw thread ran)
    EXPECT_EQ(control.RedevelopRequests.load(), 0);

    // typed: 3 sets gamma 3; no number changes nothing
    auto* edit = frame.OpenNumberEdit(frame.Slider(ppGamma));
    TypeAndPress(edit, "3", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 3.0f);
    edit = frame.OpenNumberEdit(frame.Slider(ppGamma));
    TypeAndPress(edit, "three", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Settings.Gamma.load(), 3.0f);
    // an intensity of -10 halves the picture
    edit = frame.OpenNumberEdit(frame.Slider(ppIntensity));
    TypeAndPress(edit, "-10", Qt::Key_Return);
    EXPECT_FLOAT_EQ(doc.Settings.IntensityMult.load(), 0.5f);

    // while a pass runs the request waits for its end
    RunState.DrawThreadsRunning = 1;
    DoubleClick(frame.Slider(ppExposure));
    EXPECT_EQ(control.RedevelopRequests.load(), 1);
    RunState.DrawThreadsRunning = 0;
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PostProcessingTest, WithoutARenderOnlyTheSettingsAreFlagged)
{
    TfrmPostProcessing frame(doc);
    DoubleClick(frame.Slider(ppBrightness));
    EXPECT_TRUE(doc.State.SettingsChanged.load());
    EXPECT_EQ(doc.Session().Control.RedevelopRequests.load(), 0);
    EXPECT_EQ(doc.State.RestartPending.load(), 0);
    EXPECT_EQ(RunState.PauseDepth.load(), 0);
}

} // namespace
} // namespace cx
