/*
 * Builds the extension's Qt windows on request. One is a fixed-size status tool window whose
 * cancel button clicks and hover events go to the export form. The other is the material browser,
 * whose pointer is kept until that window is destroyed. Both creations first make sure a
 * QApplication exists, making one only when the process has none and its display can be opened.
 * The save dialog and the message boxes check a preset answer and a quiet flag, so an unattended
 * run gets a path or a cancel without a dialog and its messages are collected. The texture
 * converter re-encodes image bytes through Qt into the format named by the target's suffix.
 */
#include "extension/ui/StatusWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDialog>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <cstdlib>
#include <stdexcept>

#include "extension/export/ExportForm.h"
#include "extension/export/JsonHost.h"
#include "extension/ui/CloudMatWindow.h"
#include "qtsupport/DisplayCheck.h"
#include "store/AtomicFile.h"
#include "store/FileOps.h"

namespace cx::ext {

namespace {

QString Q(const std::string& s)
{
    // The explicit length keeps the whole byte string, including any embedded zero bytes, instead
    // of stopping at the first one.
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The status window: a small tool window with the export's state and its
// cancel button.
class TStatusWindow : public QDialog, public IStatusView
{
  public:
    TStatusWindow(TfrmMatEditor& form, TQtExtensionWindows& windows) : form_(form), windows_(windows)
    {
        // Fixed object names let these widgets be found with findChild under those names.
        setObjectName("frmMatEditor");
        setWindowTitle("Candelorix");
        setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
        setFixedSize(462, 105);

        StatusLabel = new QLabel("Status:", this);
        StatusLabel->setObjectName("Label1");
        StatusLabel->setGeometry(16, 28, 438, 16);
        QFont bold = StatusLabel->font();
        bold.setBold(true);
        bold.setPixelSize(13);
        StatusLabel->setFont(bold);

        CancelButton = new QPushButton("CANCEL/ABORT", this);
        CancelButton->setObjectName("Button1");
        CancelButton->setGeometry(160, 69, 142, 25);
        // Without auto-default, pressing Enter in the dialog does not press this button and so
        // does not call the form's Button1Click.
        CancelButton->setAutoDefault(false);
        // The filter below passes the button's hover events to the form.
        CancelButton->installEventFilter(this);
        connect(CancelButton, &QPushButton::clicked, this, [this] { form_.Button1Click(); });

        // Centred on the screen: there is no owner window to centre on.
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }

    ~TStatusWindow() override
    {
        // Qt's override cursors form a stack; only the entries this window pushed are popped, so a
        // cursor pushed by the host stays.
        while (overrideCursor_) {
            QApplication::restoreOverrideCursor();
            --overrideCursor_;
        }
    }

    void ShowAndRaise() override
    {
        show();
        if (QGuiApplication::platformName() != "offscreen") {
            raise();
            activateWindow();
        }
    }
    void CloseWindow() override { hide(); }
    bool IsShown() override { return isVisible(); }
    void SetLabel(const std::string& text) override { StatusLabel->setText(Q(text)); }
    void SetButtonEnabled(bool enabled) override { CancelButton->setEnabled(enabled); }

    void SetBusyCursor(bool busy) override
    {
        if (busy) {
            // At most one entry is pushed: a second busy call only replaces the top cursor, and
            // one idle call pops it.
            if (overrideCursor_ == 0) {
                QApplication::setOverrideCursor(Qt::WaitCursor);
                ++overrideCursor_;
            } else {
                QApplication::changeOverrideCursor(Qt::WaitCursor);
            }
        } else if (overrideCursor_ > 0) {
            QApplication::restoreOverrideCursor();
            --overrideCursor_;
        }
    }

    std::optional<std::string> RunSaveDialog(const std::string& folder, const std::string& fileName) override
    {
        // A preset answer skips the dialog: Path returns the stored path unchanged, and Cancel
        // returns no path, as if the user had cancelled.
        switch (windows_.SaveAnswer()) {
        case TQtExtensionWindows::TSaveAnswer::Path:
            return windows_.SaveAnswerPath();
        case TQtExtensionWindows::TSaveAnswer::Cancel:
            return std::nullopt;
        case TQtExtensionWindows::TSaveAnswer::Ask:
            break;
        }
        QFileDialog dialog(nullptr, "Candelorix Export", Q(folder));
        dialog.setObjectName("SaveDialog1");
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters({"Candelorix Object File (*.cmz)", "All Files (*.*)"});
        // A name typed without extension becomes a model file the renderer
        // recognises as one.
        dialog.setDefaultSuffix("cmz");
        dialog.selectFile(Q(fileName));
        // A rejected dialog and an empty selection both count as cancelled.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return dialog.selectedFiles().first().toStdString();
    }

    void ShowMessage(const std::string& text) override { windows_.Message(text); }

    QLabel* StatusLabel = nullptr;
    QPushButton* CancelButton = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == CancelButton) {
            if (event->type() == QEvent::Enter)
                form_.Button1MouseEnter();
            else if (event->type() == QEvent::Leave)
                form_.Button1MouseLeave();
        }
        // The hover is only observed; the base class decides whether the event is filtered.
        return QDialog::eventFilter(watched, event);
    }

    void closeEvent(QCloseEvent* event) override
    {
        // Closing hides: the window lives until the library goes.
        event->ignore();
        hide();
    }

  private:
    TfrmMatEditor& form_;
    TQtExtensionWindows& windows_;
    int overrideCursor_ = 0;
};

} // namespace

TQtExtensionWindows::TQtExtensionWindows() = default;

TQtExtensionWindows::~TQtExtensionWindows() = default;

void TQtExtensionWindows::EnsureApplication()
{
    // An application made by the host or by an earlier call is reused, and nothing is created.
    if (QCoreApplication::instance()) return;
    // The toolkit would end the host process on a display it cannot open.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // UnreachableDisplay gets the platform variable, or an empty text when it is unset; a
    // non-empty result names the display that cannot be opened.
    if (const std::string display = UnreachableDisplay(platform ? platform : ""); !display.empty())
        throw std::runtime_error("cannot open the display " + display +
                                 ": the windows of the extension cannot open.\n"
                                 "Without a display, unset DISPLAY or set QT_QPA_PLATFORM=offscreen "
                                 "(the windows then stay off screen), or run on a virtual display: "
                                 "xvfb-run -a ruby ...");
    // Qt keeps the arguments for the application's life.
    static int argc = 1;
    static char name[] = "CandelorixExtension";
    static char* argv[] = {name, nullptr};
    // Only an application made here is recorded, so ReleaseApplication never deletes one the host
    // owns.
    ownApplication_ = new QApplication(argc, argv);
}

void TQtExtensionWindows::ReleaseApplication()
{
    delete ownApplication_;
    // Cleared so that a later window makes a new application and a second release deletes nothing.
    ownApplication_ = nullptr;
}

std::unique_ptr<IStatusView> TQtExtensionWindows::CreateStatusView(TfrmMatEditor& form)
{
    EnsureApplication();
    return std::make_unique<TStatusWindow>(form, *this);
}

std::unique_ptr<IBrowserView> TQtExtensionWindows::CreateBrowserView()
{
    EnsureApplication();
    auto window = std::make_unique<TCloudMatWindow>();
    browser_ = window.get();
    // The pointer is cleared only if it still refers to this window, so destroying an older
    // browser does not drop a newer one.
    QObject::connect(window.get(), &QObject::destroyed, [this, w = window.get()] {
        if (browser_ == w) browser_ = nullptr;
    });
    return window;
}

void TQtExtensionWindows::ProcessMessages()
{
    // Without an application there are no events to process.
    if (QCoreApplication::instance()) QCoreApplication::processEvents();
}

void TQtExtensionWindows::SetSaveAnswer(TSaveAnswer answer, const std::string& path)
{
    saveAnswer_ = answer;
    saveAnswerPath_ = path;
}

void TQtExtensionWindows::Message(const std::string& text)
{
    // Messages are collected while quiet, or when the process has no widget application (none at
    // all, or a plain QCoreApplication), because a message box needs one.
    if (quiet_ || !qobject_cast<QApplication*>(QCoreApplication::instance())) {
        messages_.push_back(text);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, "Candelorix", Q(text), QMessageBox::Ok);
    box.exec();
}

std::vector<std::string> TQtExtensionWindows::TakeMessages()
{
    std::vector<std::string> m;
    // Swapping hands over the collected messages in order and leaves the list empty for the next
    // batch.
    m.swap(messages_);
    return m;
}

void InstallQtTextureConverter()
{
    host::SetTextureConverter(
        [](const std::string& source, const std::string& read, const std::string& target) {
            host::TTextureWrite r;
            // from the bytes the export read through the file door, not the file again
            const QImage image =
                QImage::fromData(reinterpret_cast<const uchar*>(read.data()), qsizetype(read.size()));
            if (image.isNull()) {
                r.Unreadable = true;
                r.Reason = "its file \"" + source + "\" is no picture";
                return r;
            }
            // encoded in memory, written through the file seam of every save
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            // The format comes from the target's last suffix: wood.tga gives "tga", and a name
            // without a suffix gives "png".
            const QByteArray format = QFileInfo(Q(target)).suffix().toLatin1();
            if (!image.save(&buffer, format.isEmpty() ? "png" : format.constData())) {
                r.Unreadable = true;
                r.Reason = "its file \"" + source + "\" cannot be converted";
                return r;
            }
            // The file write returns an empty text on success, so Written is true exactly when no
            // reason came back.
            r.Reason = FsWriteNewFile(target, bytes.constData(), size_t(bytes.size()));
            r.Written = r.Reason.empty();
            return r;
        });
}

} // namespace cx::ext
