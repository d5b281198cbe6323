#pragma once
// The settings menu beside the viewport: a column of headers, one per
// settings frame, of which at most one is open, directly under its header.
// A second click on the open frame's header closes it. Frames are made from
// a table of factories by tag, so each frame's unit adds its own.

#include <QPointer>
#include <QScrollArea>

#include <atomic>
#include <functional>
#include <vector>

class QCheckBox;
class QVBoxLayout;

namespace cx {

class TSettingsFrame;
struct TDocument;

// The settings menu's tags, in the order of the headers on screen.
enum TSettingsTag : int {
    stPostProcessing = 0,
    stMaterialEditor = 1,
    stSunSky = 2,
    stEnvironment = 3,
    stEffects = 4,
    stCamera = 5,
    stAnimation = 6,
    stIllumination = 7,
    stRendering = 8,
    stFog = 9,
    stStaticBackground = 10,
};

// A frame is made for the document the menu edits.
using TFrameFactory = std::function<TSettingsFrame*(TDocument& doc, QWidget* parent)>;
// The frame a tag opens (replacing an earlier one). Headers whose tag has no
// frame are not shown.
void RegisterSettingsFrame(int tag, TFrameFactory factory);
bool SettingsFrameRegistered(int tag);
TFrameFactory SettingsFrameFactory(int tag);

// One header of the menu.
class TBCPanel : public QWidget
{
    Q_OBJECT
  public:
    TBCPanel(int tag, const QString& caption, QWidget* parent);
    int Tag() const { return tag_; }
    QString Caption() const { return caption_; }
    bool Hovered() const { return hovered_; }

  signals:
    void Clicked(TBCPanel* header);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

  private:
    int tag_;
    QString caption_;
    bool hovered_ = false;
};

class TSettingsMenu : public QScrollArea
{
    Q_OBJECT
  public:
    explicit TSettingsMenu(TDocument& doc, QWidget* parent = nullptr);
    ~TSettingsMenu() override;

    // The header click: closes the open frame, then opens the clicked one
    // unless it was the one just closed or the worker is busy.
    void XKTPanelMenuClick(TBCPanel* header);
    // Opens or closes by tag (the main window's shortcuts, tests).
    void ClickHeader(int tag);

    TSettingsFrame* OpenSettingsFrame() const { return open_; }
    // The open frame's tag, -1 for none; readable from any thread.
    int OpenTag() const { return openTag_.load(); }
    TBCPanel* ActiveHeader() const { return active_; }
    TBCPanel* Header(int tag) const;
    QCheckBox* chkMoveActiveToTop = nullptr;
    // Headers in their order on screen.
    std::vector<TBCPanel*> HeadersOnScreen() const;

    // After a model or settings load: the open frame reloads its controls,
    // or is made again when the model unit changed since it was made.
    void RefreshAllFrames();
    // Made again for a new model unit.
    void ModelUnitChanged();

  signals:
    // A frame was opened (or made again): the window brings the states of
    // its controls that follow the window's actions up to date.
    void FrameOpened(TSettingsFrame* frame);

  private:
    void CloseFrame();
    void OpenFrame(TBCPanel* header);
    // Makes the header's frame, places it under the header and shows it.
    void MakeFrame(TBCPanel* header);
    void PlaceItems();

    TDocument& doc_;
    QWidget* column_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    std::vector<TBCPanel*> headers_; // the design order
    QPointer<TSettingsFrame> open_;
    TBCPanel* active_ = nullptr;
    bool movedToTop_ = false;
    std::atomic<int> openTag_{-1};
};

// The frames of this library in the menu's table (run once by the menu).
void RegisterBuiltInFrames();

} // namespace cx
