/*
 * Checks the about box, the load-setting-options and model-unit dialogs, the splash window and the
 * rule that picks a web address out of a shortcut's text. The fixture installs a headless resource
 * store whose text feeds the about box's labels, and removes it at teardown. Modal dialogs are
 * driven by zero-delay single-shot timers. Each timer fires inside the event loop that exec()
 * starts, clicks the buttons, and so lets exec() return.
 */
#include "EditorsTest.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "editors/widgets/About.h"
#include "editors/widgets/LoadSettingOptions.h"
#include "editors/widgets/Splash.h"
#include "editors/widgets/dlfModelUnit.h"
#include "online/net/VersionCheck.h"
#include "scene/KeyValue.h"
#include "scene/Ports.h"

namespace cx {
namespace {

class SmallDialogs : public test::EditorsTest
{
  protected:
    void SetUp() override
    {
        EditorsTest::SetUp();
        // Four CRLF-separated lines. The about box puts the second in the product line and the
        // third in the product name, and joins the fourth with the first for the maker link.
        HeadlessResourceStore().SetResourceText(
            "https://maker.example/\r\na 3D photorealistic renderer for Sketchup.\r\n"
            "Candelorix\xe1\xb5\x97\xe1\xb5\x90,\r\nThe Maker\r\n");
        InstallResourceStore(&HeadlessResourceStore());
    }
    void TearDown() override
    {
        // Uninstalled before the base teardown so that no later test sees a pointer to this
        // fixture's store.
        InstallResourceStore(nullptr);
        EditorsTest::TearDown();
    }
    // Presses two pixels inside the widget's top-left corner, mapped to global coordinates, so the
    // press lands on the widget itself and not on its border.
    static void Click(QWidget* w) { Press(w, w->mapToGlobal(QPoint(2, 2))); }
};

TEST_F(SmallDialogs, AboutBoxShowsTheTextsAndCloses)
{
    // With ',' as the decimal separator the version reads "v4,76". The nested '.' scope then gives
    // "v4.76", and the label below shows it too.
    TScopedSeparators sep(",", ".");
    EXPECT_EQ(TfrmAbout::VersionText(), "v4,76 - 64bit CPU");
    TScopedSeparators sep2(".", ",");
    EXPECT_EQ(TfrmAbout::VersionText(), "v4.76 - 64bit CPU");

    TfrmAbout about;
    EXPECT_EQ(about.windowTitle(), "About Candelorix");
    about.show();
    EXPECT_EQ(about.ProductLineLabel->text(), "a 3D photorealistic renderer for Sketchup.");
    EXPECT_EQ(about.ProductNameLabel->text(), QString::fromUtf8("Candelorix\xe1\xb5\x97\xe1\xb5\x90,"));
    EXPECT_EQ(about.MakerLinkLabel->text(), "The Maker\nhttps://maker.example/");
    EXPECT_EQ(about.VersionLabel->text(), "v4.76 - 64bit CPU");
    EXPECT_EQ(about.size(), QSize(512, 283));

    // the link opens the shortcut beside the program and the box stays
    const std::string shortcut = configDir / "Website.url";
    // The link reads its target from this file, so the address opened differs from the address in
    // the resource text.
    std::ofstream(shortcut) << "[InternetShortcut]\r\nURL=https://maker.example/candelorix\r\n";
    std::vector<QUrl> opened;
    about.WebsiteShortcut = shortcut;
    // Replaced so that a click records the address and launches nothing; returning true reports
    // success.
    about.OpenUrl = [&](const QUrl& u) {
        opened.push_back(u);
        return true;
    };
    // Enter and Leave are sent straight to the label, which turns blue with a pointing hand on
    // hover and back to black afterwards.
    QEvent enter(QEvent::Enter);
    QCoreApplication::sendEvent(about.MakerLinkLabel, &enter);
    EXPECT_EQ(about.MakerLinkLabel->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(about.MakerLinkLabel->cursor().shape(), Qt::PointingHandCursor);
    Click(about.MakerLinkLabel);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), "https://maker.example/candelorix");
    EXPECT_TRUE(about.isVisible());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(about.MakerLinkLabel, &leave);
    EXPECT_EQ(about.MakerLinkLabel->palette().color(QPalette::WindowText), QColor(Qt::black));
    // a missing shortcut opens nothing and says nothing
    about.WebsiteShortcut = configDir / "none.url";
    Click(about.MakerLinkLabel);
    EXPECT_EQ(opened.size(), 1u);

    // Escape closes; so does a click on the logo or the window
    QKeyEvent esc(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    // Only a key release is sent, and that alone hides the box.
    QCoreApplication::sendEvent(&about, &esc);
    EXPECT_FALSE(about.isVisible());
    // Each close hides the box, so it is shown again before the next way of closing is tried.
    about.show();
    Click(about.Logo);
    EXPECT_FALSE(about.isVisible());
    about.show();
    Click(about.ProductLineLabel);
    EXPECT_FALSE(about.isVisible());
    // beside the link's words is the box, not the link: a click there closes
    // it (the link once took the whole foot of the box)
    about.show();
    // With the 512x283 box this is (492, 253), right of the link's words in the foot of the box.
    const QPoint beside(about.width() - 20, about.height() - 30);
    QWidget* under = about.childAt(beside);
    EXPECT_NE(under, about.MakerLinkLabel);
    // If no child lies under the point, the press goes to the box itself; the opened count staying
    // at 1 proves the link did not fire.
    Press(under ? under : &about, about.mapToGlobal(beside));
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(opened.size(), 1u);
    // a box of the program: above its owner, not above every program
    EXPECT_FALSE(about.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
}

TEST_F(SmallDialogs, OnlyWebAddressesOfAShortcutAreOpened)
{
    // A null url means ShortcutUrl must return an empty string.
    struct Case
    {
        const char* text;
        const char* url; // nullptr: none
    };
    const Case cases[] = {
        {"[InternetShortcut]\r\nURL=https://a.example/x\r\n", "https://a.example/x"},
        {"[InternetShortcut]\nIconIndex=0\nurl = http://b.example/\n",
         nullptr}, // blanks before '=': not the key
        {"[InternetShortcut]\nurl=HTTP://b.example/\n", "HTTP://b.example/"},
        {"[InternetShortcut]\r\nURL=file:///usr/bin/xterm\r\n", nullptr},
        {"[InternetShortcut]\r\nURL=javascript:alert(1)\r\n", nullptr},
        {"[InternetShortcut]\r\n", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        // The cases show that the key matches without regard to case but not with blanks before
        // '=', and that an upper-case HTTP scheme is accepted while file and javascript addresses
        // give an empty result.
        const std::string url = ShortcutUrl(c.text);
        if (c.url) {
            ASSERT_FALSE(url.empty()) << c.text;
            EXPECT_EQ(url, c.url);
        } else {
            EXPECT_TRUE(url.empty()) << c.text;
        }
    }
}

TEST_F(SmallDialogs, LoadSettingOptionsKeepsItsChoices)
{
    // A fresh dialog starts on "load all" with every exception unchecked.
    TfrmLoadSettingOptions d;
    EXPECT_EQ(d.windowTitle(), "Load Setting Options - Candelorix");
    EXPECT_EQ(d.OlderSettingsLabel->text(), "Last saved setting file is older than the loaded model file.\n"
                                            "Which settings would you like to load?");
    EXPECT_TRUE(d.rbLoadAll->isChecked());
    // "&&" shows as one ampersand
    EXPECT_EQ(d.chkNoCam->text(), "Except camera position && direction");
    EXPECT_EQ(d.chkNoWin->text(), "Except window size && position");
    EXPECT_EQ(d.ContinueButton->text(), "Continue");
    TLoadSettingOptions o = d.Options();
    EXPECT_EQ(o.Choice, TLoadSettingOptions::LoadAll);
    EXPECT_FALSE(o.NoCam || o.NoMat || o.NoScenes || o.NoViewport || o.NoSectionCuts || o.NoWin);

    // "Continue" closes with OK, and the choices are there next time
    QTimer::singleShot(0, [&] {
        d.rbMatOnly->setChecked(true);
        d.chkNoCam->setChecked(true);
        d.chkNoWin->setChecked(true);
        d.ContinueButton->click();
    });
    // exec() blocks in its own event loop; the queued timer runs there, sets the choices and
    // presses Continue.
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    // A second run that only presses Continue still reports the earlier choices, so they survive
    // between exec() calls.
    QTimer::singleShot(0, [&] { d.ContinueButton->click(); });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    o = d.Options();
    EXPECT_EQ(o.Choice, TLoadSettingOptions::MaterialsOnly);
    EXPECT_TRUE(o.NoCam);
    EXPECT_TRUE(o.NoWin);
    EXPECT_FALSE(o.NoMat);
    // choosing a radio button leaves the boxes enabled
    d.rbNoLoad->setChecked(true);
    EXPECT_TRUE(d.chkNoScenes->isEnabled());
    EXPECT_EQ(d.Options().Choice, TLoadSettingOptions::LoadNothing);
}

TEST_F(SmallDialogs, ModelUnitDialog)
{
    TfrmModelUnit d;
    EXPECT_EQ(d.windowTitle(), "Candelorix - Model Unit");
    EXPECT_EQ(d.UnitGroup->title(), "Select model unit of measurement...");
    QStringList captions;
    // The button group's ids run from 0 to 4 in caption order.
    for (int i = 0; i < 5; ++i)
        captions << d.Items->button(i)->text();
    EXPECT_EQ(captions, QStringList({"Inches", "Feet", "Millimeters", "Centimeters", "Meters"}));
    EXPECT_EQ(d.Chosen(), 0);
    d.SetChosen(3);
    EXPECT_EQ(d.Chosen(), 3);
    // An index outside 0..4 selects 0.
    d.SetChosen(9);
    EXPECT_EQ(d.Chosen(), 0);
    QTimer::singleShot(0, [&] { d.CancelButton->click(); });
    EXPECT_EQ(d.exec(), QDialog::Rejected);
    QTimer::singleShot(0, [&] {
        // Button 4 is Meters; after OK, Chosen() reports it.
        d.Items->button(4)->click();
        d.OkButton->click();
    });
    EXPECT_EQ(d.exec(), QDialog::Accepted);
    EXPECT_EQ(d.Chosen(), 4);
}

TEST_F(SmallDialogs, SplashWindow)
{
    TfrmSplash splash;
    EXPECT_EQ(splash.windowTitle(), "Starting Candelorix...");
    EXPECT_EQ(splash.PleaseWaitLabel->text(), "Please wait, starting Candelorix...");
    EXPECT_EQ(splash.size(), QSize(512, 142));
    EXPECT_TRUE(splash.PleaseWaitLabel->font().bold());
}

} // namespace
} // namespace cx
