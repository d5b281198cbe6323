// Answers a window test's modal windows as they come up, the way a user
// would: file dialogs get a path, message boxes a button.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

namespace cx::test {

// Answers the modal windows as they come up, the way a user would: each
// handler gets a visible top-level window and returns whether it took it.
class TAnswerer
{
  public:
    using THandler = std::function<bool(QWidget*)>;
    TAnswerer()
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->isModal())
                    for (auto& h : handlers_)
                        if (h(w)) {
                            seen_.push_back(w->objectName().toStdString());
                            break;
                        }
        });
        timer_.start(15);
    }
    void On(THandler h) { handlers_.push_back(std::move(h)); }
    // The file dialog of that name gets the path; one that does not take it
    // is cancelled after a while, so the test fails instead of waiting.
    void File(const char* dialog, std::string path)
    {
        On([dialog, path](QWidget* w) {
            auto* d = qobject_cast<QFileDialog*>(w);
            if (!d || d->objectName() != dialog) return false;
            const QVariant answeredAt = d->property("answeredAt");
            if (answeredAt.isValid()) {
                if (QDateTime::currentMSecsSinceEpoch() - answeredAt.toLongLong() > 60000) {
                    ADD_FAILURE() << dialog << " did not take " << path << ": "
                                  << d->selectedFiles().join(", ").toStdString();
                    d->reject();
                    return true;
                }
                return false;
            }
            d->setProperty("answeredAt", QDateTime::currentMSecsSinceEpoch());
            // The dialog leaves a name field that has the focus as it is (the
            // user may be typing): without the focus it takes the whole path.
            if (QWidget* f = d->focusWidget()) f->clearFocus();
            d->selectFile(QString::fromStdString(path));
            // Queued, so that a question the file dialog's own accept asks
            // (a file to replace, one not found) comes up while this timer
            // can answer it.
            QTimer::singleShot(0, d, [d] { static_cast<QDialog*>(d)->accept(); });
            return true;
        });
    }
    // The message box whose text starts with `text` gets the button.
    void Box(const char* text, QMessageBox::StandardButton button, int* count = nullptr)
    {
        On([text, button, count](QWidget* w) {
            auto* b = qobject_cast<QMessageBox*>(w);
            if (!b || !b->text().startsWith(text)) return false;
            if (count) ++*count;
            b->button(button)->click();
            return true;
        });
    }
    // Every other message box: its text goes to `texts`, and it gets Yes
    // when it offers it, else OK.
    void KeepBoxes(std::vector<std::string>& texts)
    {
        On([&texts](QWidget* w) {
            auto* b = qobject_cast<QMessageBox*>(w);
            if (!b) return false;
            texts.push_back(b->text().toStdString());
            b->button(b->standardButtons().testFlag(QMessageBox::Yes) ? QMessageBox::Yes : QMessageBox::Ok)
                ->click();
            return true;
        });
    }
    const std::vector<std::string>& Seen() const { return seen_; }

  private:
    QTimer timer_;
    std::vector<THandler> handlers_;
    std::vector<std::string> seen_;
};

} // namespace cx::test
