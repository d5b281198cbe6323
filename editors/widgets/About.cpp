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
#include "scene/AsciiText.h"
#include "scene/KeyValue.h"
#include "scene/Ports.h"

namespace cx {

namespace {

constexpr double kProgramVersion = 4.76;

void SetColour(QLabel* label, const QColor& c)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, c);
    label->setPalette(p);
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint)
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
    Label2 = new QLabel(this);
    Label2->setObjectName("Label2");
    QFont bold = tahoma;
    bold.setBold(true);
    Label2->setFont(bold);
    Label2->move(12, 12);
    Label1 = new QLabel(this);
    Label1->setObjectName("Label1");
    Label1->setFont(tahoma);
    Label5 = new QLabel(this);
    Label5->setObjectName("Label5");
    Label5->setFont(tahoma);
    Label5->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    Logo = new QLabel(this);
    Logo->setObjectName("BGRASpriteAnimation1");
    Logo->setGeometry(0, 40, 512, 142);
    Logo->setAlignment(Qt::AlignCenter);
    Logo->setPixmap(CandelorixLogo(QSize(512, 142)));
    Logo->installEventFilter(this);

    Label3 = new QLabel(this);
    Label3->setObjectName("Label3");
    Label3->setFont(tahoma);
    Label3->setGeometry(12, 200, 488, 60);
    Label3->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    Label3->installEventFilter(this);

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
    Label5->setText(Q(VersionText()));
    Label1->setText(Q(ResourceStore().ResourceLine(1)));
    Label2->setText(Q(ResourceStore().ResourceLine(2)));
    Label3->setText(Q(ResourceStore().ResourceLine(3)) + "\n" + Q(ResourceStore().ResourceLine(0)));
    Label2->adjustSize();
    Label1->adjustSize();
    Label1->move(Label2->x() + Label2->width() + 6, Label2->y());
    // the version goes top right, or below the logo when the line needs the room
    Label5->adjustSize();
    const int right = width() - 12;
    if (Label1->geometry().right() + 12 < right - Label5->width())
        Label5->move(right - Label5->width(), Label2->y());
    else
        Label5->move(right - Label5->width(), 200);
    SetColour(Label3, Qt::black);
}

void TfrmAbout::keyReleaseEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QDialog::keyReleaseEvent(event);
}

void TfrmAbout::mousePressEvent(QMouseEvent* event)
{
    QDialog::mousePressEvent(event);
    close();
}

bool TfrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == Logo && event->type() == QEvent::MouseButtonPress) {
        close();
        return true;
    }
    if (watched == Label3) {
        switch (event->type()) {
        case QEvent::Enter:
            SetColour(Label3, Qt::blue);
            Label3->setCursor(Qt::PointingHandCursor);
            break;
        case QEvent::Leave:
            SetColour(Label3, Qt::black);
            Label3->unsetCursor();
            break;
        case QEvent::MouseButtonPress:
            Label3Click();
            return true; // the box stays open
        default:
            break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TfrmAbout::Label3Click()
{
    OpenInternetShortcut(WebsiteShortcut, OpenUrl);
}

bool OpenInternetShortcut(const std::string& path, const std::function<bool(const QUrl&)>& open)
{
    // a shortcut could name any program or scheme: only web pages are opened
    const std::string url = ShortcutFileUrl(path);
    if (url.empty()) return false;
    const QUrl u(Q(url), QUrl::StrictMode);
    return u.isValid() && open && open(u);
}

} // namespace cx
