/*
 * The About dialog. It builds its labels and logo once, then fills in their texts and lays them
 * out again each time it is shown. Keys, clicks and hovering come in through the dialog's own
 * handlers and through an event filter on the logo and the link label. Escape or a press anywhere
 * except the link closes the box. A press on the link hands the shortcut path to
 * OpenInternetShortcut through the replaceable OpenUrl callback, and the box stays open.
 */
#include "editors/widgets/About.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>

#include "editors/widgets/Logo.h"
#include "online/net/VersionCheck.h"
#include "qtsupport/QtText.h"
#include "scene/KeyValue.h"
#include "scene/Ports.h"
#include "text/AsciiText.h"

namespace cx {

namespace {

constexpr double kProgramVersion = 4.76;

void SetColour(QLabel* label, const QColor& c)
{
    // The colour is set on the label's own palette copy, so the dialog's other labels keep their
    // colours.
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

} // namespace

// A box of the program's own: it stays above the program's windows, as a
// dialog does, not above every other program's.
TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::WindowCloseButtonHint)
{
    setObjectName("frmAbout");
    setWindowTitle("About Candelorix");
    setFixedSize(512, 283);
    // black on white, whatever the desktop's colours
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);

    QFont tahoma("Tahoma");
    tahoma.setPixelSize(13);
    ProductNameLabel = new QLabel(this);
    ProductNameLabel->setObjectName("Label2");
    QFont bold = tahoma;
    bold.setBold(true);
    ProductNameLabel->setFont(bold);
    ProductNameLabel->move(12, 12);
    ProductLineLabel = new QLabel(this);
    ProductLineLabel->setObjectName("Label1");
    ProductLineLabel->setFont(tahoma);
    VersionLabel = new QLabel(this);
    VersionLabel->setObjectName("Label5");
    VersionLabel->setFont(tahoma);
    VersionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Logo = new QLabel(this);
    Logo->setObjectName("BGRASpriteAnimation1");
    Logo->setGeometry(0, 40, 512, 142);
    Logo->setAlignment(Qt::AlignCenter);
    Logo->setPixmap(CandelorixLogo(QSize(512, 142)));
    // The filter routes presses on the logo to eventFilter, which closes the box and consumes the
    // press.
    Logo->installEventFilter(this);

    MakerLinkLabel = new QLabel(this);
    MakerLinkLabel->setObjectName("Label3");
    MakerLinkLabel->setFont(tahoma);
    MakerLinkLabel->setGeometry(12, 200, 488, 60);
    MakerLinkLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The filter gives the link label its hover colour and cursor and its click.
    MakerLinkLabel->installEventFilter(this);

    // The shortcut is looked for in the executable's own folder.
    WebsiteShortcut = (QCoreApplication::applicationDirPath() + "/Website.url").toStdString();
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
}

std::string TfrmAbout::VersionText()
{
    std::string text = "v";
    text += FormatNumberN(kProgramVersion, 2);
    text += " - 64bit";
    text += " CPU";
    return text;
}

void TfrmAbout::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TfrmAbout::FormShow()
{
    // The texts are set on every show, so resource lines are read again each time.
    VersionLabel->setText(Q(VersionText()));
    ProductLineLabel->setText(Q(ResourceStore().ResourceLine(1)));
    ProductNameLabel->setText(Q(ResourceStore().ResourceLine(2)));
    MakerLinkLabel->setText(Q(ResourceStore().ResourceLine(3)) + "\n" + Q(ResourceStore().ResourceLine(0)));
    // the link is its text: a click beside it is a click on the box, which closes it
    MakerLinkLabel->adjustSize();
    ProductNameLabel->adjustSize();
    ProductLineLabel->adjustSize();
    // The name must be sized first: the product line sits 6 pixels after the name's right edge, on
    // the same row.
    ProductLineLabel->move(ProductNameLabel->x() + ProductNameLabel->width() + 6, ProductNameLabel->y());
    // the version goes top right, or below the logo when the line needs the room
    VersionLabel->adjustSize();
    const int right = width() - 12;
    // With a width of 512, right is 500. If the line ends at 300 and the version is 100 wide, 312
    // < 400, so the version goes to x = 400 on the name's row; otherwise it drops to y = 200.
    if (ProductLineLabel->geometry().right() + 12 < right - VersionLabel->width())
        VersionLabel->move(right - VersionLabel->width(), ProductNameLabel->y());
    else
        VersionLabel->move(right - VersionLabel->width(), 200);
    // Each showing starts with the link black, whatever colour the last hover left.
    SetColour(MakerLinkLabel, Qt::black);
}

void TfrmAbout::keyReleaseEvent(QKeyEvent* event)
{
    // Escape closes on release; every other key goes to QDialog.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyReleaseEvent(event);
}

void TfrmAbout::mousePressEvent(QMouseEvent* event)
{
    // Presses that reach the dialog itself, not consumed by the filter, close it after the base
    // handling.
    QDialog::mousePressEvent(event);
    close();
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Logo && event->type() == QEvent::MouseButtonPress) {
        close();
        return true;
    }
    if (watched == MakerLinkLabel) {
        switch (event->type()) {
        case QEvent::Enter:
            SetColour(MakerLinkLabel, Qt::blue);
            MakerLinkLabel->setCursor(Qt::PointingHandCursor);
            break;
        case QEvent::Leave:
            SetColour(MakerLinkLabel, Qt::black);
            MakerLinkLabel->unsetCursor();
            break;
        case QEvent::MouseButtonPress:
            Label3Click();
            return true; // the box stays open
        default:
            break;
        }
    }
    // Every other event and watched object follows QDialog's default filtering.
    return QDialog::eventFilter(watched, event);
}

void TfrmAbout::Label3Click()
{
    // The result is ignored: a missing or refused shortcut does nothing visible.
    OpenInternetShortcut(WebsiteShortcut, OpenUrl);
}

bool OpenInternetShortcut(const std::string& path, const std::function<bool(const QUrl&)>& open)
{
    // a shortcut could name any program or scheme: only web pages are opened
    const std::string url = ShortcutFileUrl(path);
    if (url.empty()) return false;
    // StrictMode makes malformed addresses invalid instead of quietly repairing them.
    const QUrl u(Q(url), QUrl::StrictMode);
    // The open callback is tested before the call, so an empty std::function returns false rather
    // than throwing std::bad_function_call.
    return u.isValid() && open && open(u);
}

} // namespace cx
