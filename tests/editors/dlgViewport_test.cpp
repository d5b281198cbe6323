#include "editors/widgets/dlgViewport.h"

#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "EditorsTest.h"
#include "control/MainWindowCore.h"
#include "scene/CameraState.h"

namespace cx {
namespace {

using test::EditorsTest;

int32_t gAppliedW = -1, gAppliedH = -1;
void RecordSize(int32_t w, int32_t h)
{
    gAppliedW = w;
    gAppliedH = h;
}

class ViewportTest : public EditorsTest
{
  protected:
    void SetUp() override
    {
        EditorsTest::SetUp();
        UpdateViewGeometry(doc.Camera, 800, 400);
        MainState.ModelViewWidth = 1000;
        MainState.ModelViewHeight = 600;
        gAppliedW = gAppliedH = -1;
        dlg = std::make_unique<TfrmViewport>(doc);
        dlg->ApplySize = RecordSize;
    }
    void TearDown() override
    {
        dlg.reset();
        MainState.ModelViewWidth = 0;
        MainState.ModelViewHeight = 0;
        EditorsTest::TearDown();
    }
    std::unique_ptr<TfrmViewport> dlg;
};

TEST_F(ViewportTest, PercentTexts)
{
    EXPECT_EQ(ViewportPercentText(50), "50.0000%");
    EXPECT_EQ(ViewportPercentText(1234.5), "1,234.5000%");
    EXPECT_EQ(ReadViewportPercent("75 percent").value(), 75);
    EXPECT_EQ(ReadViewportPercent("50.0000%").value(), 50);
    EXPECT_FALSE(ReadViewportPercent("%"));
    int32_t w = 0, h = 0;
    EXPECT_EQ(ViewportSizeRefusal("640", "480", w, h), "");
    EXPECT_EQ(w, 640);
    for (auto [a, b] : {std::pair{"0", "480"}, {"-5", "480"}, {"abc", "480"}, {"640", "16385"}, {"2.5", "3"}})
        EXPECT_NE(ViewportSizeRefusal(a, b, w, h), "") << a << " " << b;
}

TEST_F(ViewportTest, OpeningShowsTheRenderSizeAndItsPercentages)
{
    EXPECT_EQ(dlg->windowTitle(), "Candelorix - Viewport");
    dlg->show();
    EXPECT_EQ(dlg->edViewportWidth->text(), "800");
    EXPECT_EQ(dlg->edViewportHeight->text(), "400");
    EXPECT_EQ(dlg->WidthPercentEdit->text(), "80.0000%");
    EXPECT_EQ(dlg->HeightPercentEdit->text(), "66.6667%");
    dlg->hide();
    MainState.ModelViewWidth = 800;
    MainState.ModelViewHeight = 400;
    dlg->show();
    EXPECT_EQ(dlg->WidthPercentEdit->text(), "100.0000%");
    // a size whose sides do not divide evenly is shown as it is, not
    // derived one side from the other
    dlg->hide();
    UpdateViewGeometry(doc.Camera, 972, 607);
    dlg->show();
    EXPECT_EQ(dlg->edViewportWidth->text(), "972");
    EXPECT_EQ(dlg->edViewportHeight->text(), "607");
    dlg->butOK->click();
    EXPECT_EQ(gAppliedW, 972);
    EXPECT_EQ(gAppliedH, 607);
}

TEST_F(ViewportTest, LockedAndFreeEdits)
{
    dlg->show();
    ASSERT_TRUE(dlg->Locked());
    // a locked pixel width keeps the render size's aspect
    dlg->edViewportWidth->setText("500");
    EXPECT_EQ(dlg->edViewportHeight->text(), "250");
    EXPECT_EQ(dlg->WidthPercentEdit->text(), "50.0000%");
    // a locked percentage keeps the model view's aspect
    dlg->WidthPercentEdit->setText("50%");
    EXPECT_EQ(dlg->HeightPercentEdit->text(), "50%");
    EXPECT_EQ(dlg->edViewportWidth->text(), "500");
    EXPECT_EQ(dlg->edViewportHeight->text(), "300");
    dlg->HeightPercentEdit->setText("75 percent");
    EXPECT_EQ(dlg->edViewportHeight->text(), "450");
    EXPECT_EQ(dlg->edViewportWidth->text(), "750");
    // free: only the width's percentage follows
    dlg->AspectLockButton->click();
    EXPECT_FALSE(dlg->Locked());
    dlg->edViewportWidth->setText("100");
    EXPECT_EQ(dlg->WidthPercentEdit->text(), "10.0000%");
    EXPECT_EQ(dlg->edViewportHeight->text(), "450");
    // text that is no number changes nothing else
    dlg->edViewportWidth->setText("12x");
    EXPECT_EQ(dlg->WidthPercentEdit->text(), "10.0000%");
    // the lock stays through a hide and show
    dlg->hide();
    dlg->show();
    EXPECT_FALSE(dlg->Locked());
}

TEST_F(ViewportTest, OkRefusesSizesOutsideTheLimits)
{
    dlg->show();
    dlg->AspectLockButton->click(); // free, so each edit keeps what is typed
    for (const char* bad : {"0", "-5", "abc", "99999"}) {
        dlg->edViewportWidth->setText(bad);
        dlg->edViewportHeight->setText("300");
        dlg->butOK->click();
        EXPECT_EQ(gAppliedW, -1) << bad;
        EXPECT_TRUE(dlg->isVisible()) << bad;
    }
    EXPECT_EQ(HeadlessMainWindow().Snapshot().dialogs.size(), 4u);
    dlg->edViewportWidth->setText("640");
    dlg->edViewportHeight->setText("480");
    dlg->butOK->click();
    EXPECT_EQ(gAppliedW, 640);
    EXPECT_EQ(gAppliedH, 480);
    EXPECT_FALSE(dlg->isVisible());
}

TEST_F(ViewportTest, NoModelViewSizeNoPercentages)
{
    MainState.ModelViewWidth = 0;
    MainState.ModelViewHeight = 0;
    dlg->show();
    EXPECT_FALSE(dlg->WidthPercentEdit->isEnabled());
    dlg->edViewportWidth->setText("320");
    EXPECT_EQ(dlg->edViewportHeight->text(), "160");
    EXPECT_EQ(dlg->WidthPercentEdit->text(), "100%"); // never "inf%"
}

TEST_F(ViewportTest, OneInstance)
{
    dlg.reset();
    TfrmViewport& one = frmViewport(doc);
    EXPECT_EQ(&one, &frmViewport(doc));
    delete &one;
    EXPECT_FALSE(ViewportDialogExists());
}

// The one dialog is of the document it is asked for: one made for another
// document, alive or gone, shows and sets that one's size no more (once it
// kept the first document it was made for, gone with the test before).
TEST_F(ViewportTest, TheOneInstanceIsOfTheDocumentItIsAskedFor)
{
    dlg.reset();
    for (const bool otherGone : {false, true}) {
        SCOPED_TRACE(otherGone ? "the other document gone" : "the other document alive");
        std::unique_ptr<TDocument> other = MakeDocument();
        UpdateViewGeometry(other->Camera, 320, 200);
        frmViewport(*other).show();
        if (otherGone) other.reset();
        TfrmViewport& mine = frmViewport(doc);
        EXPECT_EQ(&mine, &frmViewport(doc));
        mine.show();
        EXPECT_EQ(mine.edViewportWidth->text().toStdString(), "800");
        EXPECT_EQ(mine.edViewportHeight->text().toStdString(), "400");
        delete &mine;
    }
    EXPECT_FALSE(ViewportDialogExists());
}

} // namespace
} // namespace cx
