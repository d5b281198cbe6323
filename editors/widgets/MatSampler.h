#pragma once
// The material icon window: while a "Convert this material" list is open,
// a small borderless window beside it shows the icon of the library
// material under the highlight. With Shift and Ctrl held when it hides, the
// icon can be saved to a file.

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include <QComboBox>

namespace cx {

class TMaterial;
struct TDocument;

class TfrmIcon : public QWidget
{
    Q_OBJECT
  public:
    explicit TfrmIcon(QWidget* owner = nullptr);
    ~TfrmIcon() override;

    // The material (and so the icon) of a list entry; nothing for a title,
    // a separator or an entry without a material.
    using TEntryMaterial = std::function<const TMaterial*(int index)>;
    // Watches the list's highlight while it is open.
    void StartIconPreview(QComboBox* list, TEntryMaterial entryMaterial);
    void StopIconPreview();
    // Hides the window; with Shift+Ctrl held and an icon shown, offers to save
    // it (the document's render paused while the dialog is open).
    void HideIconPreview(TDocument& doc);
    // The highlight moved to an entry.
    void Highlighted(int index);

    QComboBox* WatchedList() const { return watched_; }
    int LastIndex = 0;
    // A copy of the shown icon: the list's materials may go while it shows.
    const QImage& Icon() const { return icon_; }

    // The save dialog: the chosen file, or nothing when cancelled (tests).
    using TChooseFile = std::function<std::optional<std::string>()>;
    static void SetSaveChooser(TChooseFile choose);
    // Saves the icon by the file's extension; ".txt" writes the PNG bytes as
    // one line of upper-case hexadecimal digits. Empty, or why it failed.
    std::string SaveIcon(const std::string& fileName) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPointer<QComboBox> watched_;
    TEntryMaterial entryMaterial_;
    QMetaObject::Connection connection_;
    QImage icon_;
};

// The window of the run (made on first use, off screen until shown).
TfrmIcon& frmIcon();

} // namespace cx
