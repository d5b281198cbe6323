#include "editors/widgets/PostProcessing.h"

#include "EditorsTest.h"
#include "app/control/RenderPass.h"
#include "editors/core/PostProcessingValues.h"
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

TEST_F(PostProcessingTest, TableOfSliders)
{
    struct Row
    {
        const char* caption;
        float min, max, def;
        const char* format;
        float precision;
    } rows[] = {
        {"Gamma", 0.01f, 10, 2.2f, "Gamma = %.2f", 0.01f},
        {"Intensity", -2000, 2000, 0, "Intensity = %.1f", 0.1f},
        {"Exposure", -1, 1, 0, "Exposure = %.2f", 0.01f},
        {"Brightness", -1, 1, 0, "Brightness = %.2f", 0.01f},
        {"Contrast", -1, 1, 0, "Contrast = %.2f", 0.01f},
        {"Saturation", -1, 1, 0, "Saturation = %.2f", 0.01f},
    };
    TfrmPostProcessing frame;
    for (int i = 0; i < 6; ++i) {
        const TXKTPanel* s = frame.Slider(i);
        EXPECT_STREQ(PostProcessingSliders[i].caption, rows[i].caption);
        EXPECT_FLOAT_EQ(s->MinUserValue, rows[i].min) << i;
        EXPECT_FLOAT_EQ(s->MaxUserValue, rows[i].max) << i;
        EXPECT_FLOAT_EQ(s->UserDefaultValue, rows[i].def) << i;
        EXPECT_EQ(s->UserTextFormat, rows[i].format) << i;
        EXPECT_FLOAT_EQ(s->DragPrecision, rows[i].precision) << i;
    }
    EXPECT_EQ(frame.Slider(0)->Caption(), "Gamma = 2.20");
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
    TfrmPostProcessing frame;
    frame.show();
    // a render runs: its samples stay, a re-development is asked for
    RenderActive = true;
    PassCount = 7;
    Gamma = 1.0f;
    frame.LoadFrameSettings();
    DoubleClick(frame.Slider(0));
    EXPECT_FLOAT_EQ(Gamma.load(), 2.2f);
    EXPECT_TRUE(SettingsChanged.load());
    EXPECT_EQ(RestartPending.load(), 0);
    EXPECT_EQ(PassCount.load(), 7);
    EXPECT_EQ(PauseDepth.load(), 0);
    // the pass start took the request at once (no draw thread ran)
    EXPECT_EQ(RedevelopRequests.load(), 0);

    // typed: 3 sets gamma 3; no number changes nothing
    auto* edit = frame.OpenNumberEdit(frame.Slider(0));
    TypeAndPress(edit, "3", Qt::Key_Return);
    EXPECT_FLOAT_EQ(Gamma.load(), 3.0f);
    edit = frame.OpenNumberEdit(frame.Slider(0));
    TypeAndPress(edit, "three", Qt::Key_Return);
    EXPECT_FLOAT_EQ(Gamma.load(), 3.0f);
    // an intensity of -10 halves the picture
    edit = frame.OpenNumberEdit(frame.Slider(1));
    TypeAndPress(edit, "-10", Qt::Key_Return);
    EXPECT_FLOAT_EQ(IntensityMult.load(), 0.5f);

    // while a pass runs the request waits for its end
    DrawThreadsRunning = 1;
    DoubleClick(frame.Slider(2));
    EXPECT_EQ(RedevelopRequests.load(), 1);
    DrawThreadsRunning = 0;
    EXPECT_EQ(PauseDepth.load(), 0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(PostProcessingTest, WithoutARenderOnlyTheSettingsAreFlagged)
{
    TfrmPostProcessing frame;
    DoubleClick(frame.Slider(3));
    EXPECT_TRUE(SettingsChanged.load());
    EXPECT_EQ(RedevelopRequests.load(), 0);
    EXPECT_EQ(RestartPending.load(), 0);
    EXPECT_EQ(PauseDepth.load(), 0);
}

} // namespace
} // namespace cx
