#pragma once
// The viewport size dialog: the render size in pixels or as a percentage of
// the model's view size, with an aspect lock that keeps the other dimension
// in step. One modeless instance; "OK" hands the size to the main window.

#include <QDialog>

#include <cstdint>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;
class QToolButton;

namespace cx {

struct TDocument;

// Sizes the dialog accepts (each side).
inline constexpr int32_t MinViewportSide = 1;
inline constexpr int32_t MaxViewportSide = 16384;

// "%.4n%s" of a percentage with "%": four decimals, thousands separators.
std::string ViewportPercentText(double percent);
// A percentage typed with anything around it: every character that is no
// digit and no system decimal separator is dropped ("75 percent" is 75).
std::optional<double> ReadViewportPercent(const std::string& text);
// The message that refuses a size, or empty when it is acceptable.
std::string ViewportSizeRefusal(const std::string& width, const std::string& height, int32_t& w, int32_t& h);

class TfrmViewport : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmViewport(TDocument& doc, QWidget* owner = nullptr);
    ~TfrmViewport() override;

    QLineEdit* edViewportWidth = nullptr;
    QLineEdit* edViewportHeight = nullptr;
    QLineEdit* WidthPercentEdit = nullptr;
    QLineEdit* HeightPercentEdit = nullptr;
    QToolButton* AspectLockButton = nullptr;
    QPushButton* butOK = nullptr;
    QPushButton* butCancel = nullptr;

    bool Locked() const { return lockTag_ == 0; }
    void SpeedButton1Click();
    void LoadViewSize();
    void butOKClick();

    // What "OK" does with an accepted size (the main window's SetRenderSize
    // unless a test puts in its own).
    void (*ApplySize)(int32_t width, int32_t height) = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void edViewportWidthChange();
    void edViewportHeightChange();
    void MaskEdit1Change();
    void MaskEdit2Change();
    // A side typed in pixels or in per cent (width or height).
    void PixelsChanged(bool width);
    void PercentChanged(bool width);
    void ShowLockGlyph();

    TDocument& doc_; // the camera whose view size it shows
    bool EditsActive = false;
    int lockTag_ = 0; // 0 locked, 1 free
};

// The one dialog, made for `doc` when there is none yet.
TfrmViewport& frmViewport(TDocument& doc);
bool ViewportDialogExists();

} // namespace cx
