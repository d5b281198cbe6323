#pragma once
// The base of every settings frame beside the viewport: its sliders (panels
// of the control library used as value bars: dragged with the mouse, reset by
// a double click, typed after a right click), the Updating flag under which
// the frame loads its controls, and the safe running of its change handlers.
//
// A frame loads its controls from the document it was made for and applies
// every accepted change at once: the subclass writes the settings under one
// PauseGuard and flags the change (editors/core/FrameLogic.h).
//
// Handlers that pause the render let the window handle events while they
// wait, so another change or a click on the settings menu can arrive in the
// middle of one: an apply asked for while one runs is run again once it
// ended, and a frame closed meanwhile is freed only after its handler returned.

#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "editors/core/SliderLogic.h"
#include "editors/widgets/XKT_Ctrl.h"
#include "scene/ModelUnit.h"

class QGroupBox;
class QVBoxLayout;

namespace cx {

class TColorSwatch;
struct TDocument;

// The marker under a dragged slider.
class TDragMarker : public QWidget
{
    Q_OBJECT
  public:
    explicit TDragMarker(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class TSettingsFrame : public QWidget
{
    Q_OBJECT
  public:
    explicit TSettingsFrame(TDocument& doc, QWidget* parent = nullptr);
    ~TSettingsFrame() override;

    // The settings menu's tag of the frame.
    int Tag = -1;

    // Copies the settings into the controls under the Updating flag.
    void LoadFrameSettings();
    bool Updating() const { return updating_ > 0; }
    // The model unit the length sliders were made for: a frame made for
    // another unit is made again.
    TModelUnit BuiltForUnit() const;

    // A handler of this frame is running (it may be waiting in a pause).
    bool Busy() const { return busy_ > 0; }
    // Frees the frame now, or once its running handler has returned.
    void Dispose();

    // Shows a value on a slider without applying it: clamped, split, caption.
    virtual void SetSliderValue(TXKTPanel* slider, float value);
    // The values of a slider as the slider arithmetic takes them.
    static TSliderValues SliderValues(const TXKTPanel* slider);
    bool IsLengthSlider(const TXKTPanel* slider) const;
    // What a value typed into the slider must be: its row's type, its range.
    TTypedField SliderFieldOf(const TXKTPanel* slider) const;
    // The frame's sliders, and the key of the row each shows (empty: none).
    std::vector<TXKTPanel*> Sliders() const;
    std::string SliderKey(const TXKTPanel* slider) const;

    // Test and main-window entry points of the slider handlers.
    void XKTPanel1DblClick(TXKTPanel* slider);
    // A key on a focused slider: arrows by a step, Page keys by ten, Home and
    // End to the ends, a digit or sign opens the number edit with it.
    bool SliderKeyPress(TXKTPanel* slider, int key, Qt::KeyboardModifiers modifiers, const QString& text);
    // One arrow key's change of a slider: its drag precision, at least the
    // caption's resolution.
    static float SliderKeyStep(const TXKTPanel* slider);
    void EditCtrlCallback(TNumberEdit* edit);
    TNumberEdit* OpenNumberEdit(TXKTPanel* slider);
    bool Dragging() const { return dragSlider_ != nullptr; }
    TDragMarker* DragMarker() const { return spEW_; }

  protected:
    // The open model the frame shows and edits.
    TDocument& doc_;

    virtual void DoLoadFrameSettings() = 0;
    // Writes the controls into the settings (under a pause where the draw
    // threads read them) and flags the change. Runs through RunApply.
    virtual void ApplyFrameSettings() = 0;
    // Runs ApplyFrameSettings unless the frame is loading; an apply asked for
    // while one runs is run once more after it.
    void RunApply();

    // The slider's value after a user change (drag, double click, typed),
    // before the apply: a frame links dependent sliders here.
    virtual void SliderChangedByUser(TXKTPanel* slider);
    // While the change being applied is one value set at once (typed in the
    // number edit, or the default of a double click), not a step of a drag
    // or of the keys.
    bool WholeValueChange() const { return wholeValue_ > 0; }
    // Default of a double click (the camera and fog frames convert theirs).
    virtual float SliderDefault(TXKTPanel* slider);
    // The value a typed text stands for, by the one rule of typed numbers
    // (the slider's row's type, within its range); nothing, with why, when
    // the slider cannot take it.
    virtual std::optional<float> TypedValue(TXKTPanel* slider, const std::string& text, std::string& why);
    // Step of a drag by d pixels with the modifier keys (the rendering frame
    // has a curve of its own).
    virtual float DragStep(TXKTPanel* slider, int32_t d, int32_t shiftState);

    // A slider from a row of the frame's table (length rows shown in the
    // model unit), not yet placed in a layout.
    TXKTPanel* MakeSlider(const TSliderRange& range, QWidget* parent = nullptr);
    // Takes a panel made elsewhere as a slider of this frame.
    void RegisterSlider(TXKTPanel* slider, bool length, std::string_view key = {},
                        TSettingType type = TSettingType::Number);

    // A titled group box with a vertical layout.
    QGroupBox* MakeGroup(const QString& title, QVBoxLayout*& layout);
    // Two controls side by side, sharing the width.
    static QWidget* SideBySide(QWidget* parent, QWidget* left, QWidget* right);
    // A swatch whose click opens the colour picker on its colour; the
    // picker's colours go to `changed`, by default: a new colour is shown on
    // the swatch and applied. The frame going away detaches the picker.
    void ConnectSwatch(TColorSwatch* swatch, std::function<void(TColorRef)> changed = {});
    QVBoxLayout* FrameLayout() const { return layout_; }

    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

    // The frame brings its controls to a new model unit when it loads its
    // settings, so it is never made again for one (the material editor
    // keeps its selection that way).
    void FollowModelUnit() { followsUnit_ = true; }

    struct TUpdatingScope
    {
        explicit TUpdatingScope(TSettingsFrame& f) : frame(f) { ++frame.updating_; }
        ~TUpdatingScope() { --frame.updating_; }
        TSettingsFrame& frame;
    };
    struct TBusyScope
    {
        explicit TBusyScope(TSettingsFrame& f);
        ~TBusyScope();
        TSettingsFrame& frame;
    };

  private:
    // Shows a value the user gave a slider and applies it: drag, double
    // click, typed value and keys all end here.
    void UserSetSliderValue(TXKTPanel* slider, float value);
    // A second press that the toolkit did not report as a double click (the
    // pointer moved to the screen centre in between) but that is one.
    bool PressCompletesDoubleClick(TXKTPanel* slider, const QPoint& global, quint64 timestamp) const;
    void DragStart(TXKTPanel* slider, const QPoint& global);
    void DragMove(TXKTPanel* slider, const QPoint& global, Qt::KeyboardModifiers modifiers);
    void DragEnd();

    QVBoxLayout* layout_ = nullptr;
    int updating_ = 0;
    int busy_ = 0;
    int wholeValue_ = 0;
    bool disposePending_ = false;
    bool applying_ = false;
    bool applyAgain_ = false;
    TModelUnit builtForUnit_;
    bool followsUnit_ = false;
    struct TRegisteredSlider
    {
        bool length = false;
        std::string key; // the row it shows (empty: none)
        TSettingType type = TSettingType::Number;
    };
    std::map<const TXKTPanel*, TRegisteredSlider> sliders_;

    // drag
    TDragMarker* spEW_ = nullptr;
    QPointer<TXKTPanel> dragSlider_;
    uint32_t DragLastTick = 0;
    QPoint DragSavedCursorPos;
    QPoint DragLastCursorPos;

    // the last left press on a slider, for double clicks
    QPointer<TXKTPanel> clickSlider_;
    quint64 clickTime_ = 0;
    QPoint clickAt_;
    int clickTravel_ = 0; // pixels dragged since that press
};

// Shift+Ctrl 3, Shift 1, Ctrl 2, none 0.
int32_t ShiftStateOf(Qt::KeyboardModifiers modifiers);

// The part of a value bar beyond its value.
inline constexpr TColorRef SliderEmptyColor = RGBToColor(236, 238, 241);

// The caption colour of a slider that is not hovered: the value bar is light,
// so its text stays dark whatever the window's palette.
QColor SliderTextColor();

} // namespace cx
