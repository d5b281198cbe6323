#include "editors/widgets/CameraEdit.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "control/ActionStates.h"
#include "control/CameraView.h"
#include "control/MainWindowCore.h"
#include "control/ViewControl.h"
#include "editors/core/FogEffectsValues.h"
#include "scene/CameraState.h"
#include "scene/Document.h"
#include "scene/SettingsTable.h"

namespace cx {

namespace {

// A small padlock, open or shut.
QIcon LockIcon(bool locked)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body = locked ? QColor(232, 150, 60) : QColor(150, 156, 164);
    p.setPen(QPen(body, 2));
    p.setBrush(Qt::NoBrush);
    if (locked)
        p.drawArc(QRectF(5, 2, 10, 12), 0, 180 * 16);
    else
        p.drawArc(QRectF(9, 1, 10, 12), 0, 180 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3, 9, 14, 10), 2, 2);
    return QIcon(pm);
}

} // namespace

TfrmCam::TfrmCam(TDocument& doc, QWidget* parent) : TSettingsFrame(doc, parent)
{
    setObjectName("frmCam");
    for (int i = 0; i < 9; ++i)
        sliders_[i] = MakeSlider(CameraSliders[i]);

    QVBoxLayout* pos = nullptr;
    QGroupBox* gbPos = MakeGroup("Position", pos);
    for (int i = csX; i <= csZ; ++i) {
        sliders_[i]->setParent(gbPos);
        pos->addWidget(sliders_[i]);
    }
    QVBoxLayout* rot = nullptr;
    QGroupBox* gbRot = MakeGroup("Rotation", rot);
    XAxisLockButton = new QToolButton(gbRot);
    YAxisLockButton = new QToolButton(gbRot);
    for (QToolButton* b : {XAxisLockButton, YAxisLockButton}) {
        b->setToolTip("Lock/Unlock camera on this axis while orbiting");
        b->setAutoRaise(true);
        b->setIconSize(QSize(20, 20));
        b->setFixedSize(26, 26);
        connect(b, &QToolButton::clicked, this, [this, b] { BGRASpriteAnimation1Click(b); });
    }
    XAxisLockButton->setObjectName("BGRASpriteAnimation1");
    YAxisLockButton->setObjectName("BGRASpriteAnimation2");
    for (int i = csAxisX; i <= csAxisZ; ++i) {
        sliders_[i]->setParent(gbRot);
        auto* row = new QHBoxLayout;
        row->addWidget(sliders_[i], 1);
        if (i == csAxisX)
            row->addWidget(XAxisLockButton);
        else if (i == csAxisY)
            row->addWidget(YAxisLockButton);
        else {
            // a place holder of a lock's size keeps the three bars equally long
            auto* holder = new QWidget(gbRot);
            holder->setFixedSize(XAxisLockButton->size());
            row->addWidget(holder);
        }
        rot->addLayout(row);
    }
    FrameLayout()->addWidget(gbPos);
    FrameLayout()->addWidget(gbRot);
    FrameLayout()->addWidget(sliders_[csFOV]);
    FrameLayout()->addWidget(sliders_[csFocal]);
    FrameLayout()->addWidget(sliders_[csEyeDist]);
    CopyButton = new QPushButton("Copy Camera Settings", this);
    PasteButton = new QPushButton("Paste Camera Settings", this);
    FrameLayout()->addWidget(CopyButton);
    FrameLayout()->addWidget(PasteButton);
    connect(CopyButton, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(PasteButton, &QPushButton::clicked, this, [this] { Button2Click(); });

    InitAxisLockSprites();
    LoadFrameSettings();
}

int TfrmCam::SpriteTag(const QToolButton* sprite)
{
    // no setting: a button's tag
    return sprite->property("Tag").toInt();
}

void TfrmCam::ShowSprite(QToolButton* sprite, int tag)
{
    sprite->setProperty("Tag", tag);
    sprite->setIcon(LockIcon(tag < 0));
}

void TfrmCam::InitAxisLockSprites()
{
    ShowSprite(XAxisLockButton, (doc_.Camera.CameraAxisLock & 1) ? -1 : 1);
    ShowSprite(YAxisLockButton, (doc_.Camera.CameraAxisLock & 2) ? -2 : 2);
}

void TfrmCam::BGRASpriteAnimation1Click(QToolButton* sprite)
{
    // the lock belongs to the navigation, not to the render: no pause, no flag
    const int tag = -SpriteTag(sprite);
    const uint32_t bit = uint32_t(std::abs(tag));
    if (tag < 0)
        doc_.Camera.CameraAxisLock |= bit;
    else
        doc_.Camera.CameraAxisLock &= ~bit;
    ShowSprite(sprite, tag);
}

void TfrmCam::DoLoadFrameSettings()
{
    const TCameraControls c = LoadCamera(doc_);
    // the eye's bars offer the range its setting takes, in the model unit
    const TModelUnit unit = doc_.ModelUnit.load();
    const TSettingRow& eye = SettingRow("CameraOrigin");
    for (int i = 0; i < 3; ++i) {
        float low = ToModelUnit(float(eye.min), unit), high = ToModelUnit(float(eye.max), unit);
        while (ToInches(high, unit) > float(eye.max))
            high = std::nextafter(high, 0.0f);
        while (ToInches(low, unit) < float(eye.min))
            low = std::nextafter(low, 0.0f);
        sliders_[csX + i]->MinUserValue = low;
        sliders_[csX + i]->MaxUserValue = high;
    }
    for (int i = 0; i < 3; ++i) {
        SetSliderValue(sliders_[csX + i], c.origin[i]);
        SetSliderValue(sliders_[csAxisX + i], c.angles[i]);
    }
    SetSliderValue(sliders_[csFOV], c.fov);
    SetSliderValue(sliders_[csFocal], c.focalLength);
    SetSliderValue(sliders_[csEyeDist], c.eyeDistance);
}

void TfrmCam::ApplyFrameSettings()
{
    // The camera moved by hand goes through the door the mouse goes through:
    // refused (a paused render, say), the frame shows the camera as it stands
    // and the hint line says why.
    if (std::string why; !CameraMayMove(doc_, TCommand::Navigate, &why)) {
        MainForm().SetHintText(why);
        LoadFrameSettings();
        return;
    }
    TCameraControls c;
    for (int i = 0; i < 3; ++i) {
        c.origin[i] = sliders_[csX + i]->UserValue;
        c.angles[i] = sliders_[csAxisX + i]->UserValue;
    }
    c.fov = sliders_[csFOV]->UserValue;
    c.eyeDistance = sliders_[csEyeDist]->UserValue;
    float focal = 0;
    // A typed camera is a jump, kept in the history at once; a drag or the
    // keys move it as the mouse does, kept once it rests.
    if (WholeValueChange()) {
        JumpCamera(doc_, TCommand::Navigate, [&] { focal = ApplyCamera(doc_, c); });
    } else {
        focal = ApplyCamera(doc_, c);
        ViewControlWindow().RestartHistoryTimer();
    }
    SetSliderValue(sliders_[csFocal], focal);
    // a position out of range was held: the bars show where the eye is
    for (int i = 0; i < 3; ++i)
        if (ToInches(c.origin[i], doc_.ModelUnit.load()) != doc_.Camera.CameraOrigin[i])
            SetSliderValue(sliders_[csX + i],
                           ToModelUnit(doc_.Camera.CameraOrigin[i], doc_.ModelUnit.load()));
}

std::optional<float> TfrmCam::TypedValue(TXKTPanel* slider, const std::string& text, std::string& why)
{
    std::optional<float> v = TSettingsFrame::TypedValue(slider, text, why);
    const TModelUnit unit = doc_.ModelUnit.load();
    for (int i = 0; i < 3 && v; ++i) {
        if (slider != sliders_[csX + i]) continue;
        // an eye typed beyond the traceable range is held to it, and told in
        // the model's unit, before its bar holds it to its end unsaid
        TVec3 eye = doc_.Camera.CameraOrigin;
        eye[i] = ToInches(*v, unit);
        if (!CheckCameraPosition(doc_, eye, "the camera settings"))
            v = std::clamp(ToModelUnit(eye[i], unit), slider->MinUserValue, slider->MaxUserValue);
    }
    return v;
}

void TfrmCam::SliderChangedByUser(TXKTPanel* slider)
{
    if (slider == sliders_[csFocal]) SetSliderValue(sliders_[csFOV], FovOfFocalLength(slider->UserValue));
}

float TfrmCam::SliderDefault(TXKTPanel* slider)
{
    // the eye distance's default is in inches
    if (slider == sliders_[csEyeDist]) return ToModelUnit(slider->UserDefaultValue, doc_.ModelUnit.load());
    return TSettingsFrame::SliderDefault(slider);
}

void TfrmCam::Button1Click()
{
    QGuiApplication::clipboard()->setText(QString::fromStdString(CameraClipboardText(doc_)));
}

void TfrmCam::Button2Click()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data || !data->hasText()) return;
    TBusyScope busy(*this);
    if (PasteCameraText(doc_, data->text().toStdString()) == TPasteResult::Applied) LoadFrameSettings();
}

} // namespace cx
