#pragma once
// Shared set-up of the window tests: the one application of the program,
// events run until a condition holds, and each test's own settings folder.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QUrl>

#include <string>
#include <vector>

#include "tests/common/QtTestApp.h"
#include "tests/common/TestDocument.h"
#include "tests/common/TestFolder.h"

namespace cx::test {

using testing_qt::App;
using testing_qt::RunEventsUntil;

// Answers every message box with `answer` and keeps its text.
class BoxAnswerer
{
  public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    texts.push_back(box->text().toStdString());
                    if (QAbstractButton* b = box->button(answer_))
                        b->click();
                    else
                        box->accept();
                }
        });
        timer_.start(10);
    }
    void Answer(QMessageBox::StandardButton answer) { answer_ = answer; }
    std::vector<std::string> texts;

  private:
    QTimer timer_;
    QMessageBox::StandardButton answer_;
};

// Files dragged over `window` at `at` and, when it takes the drag, dropped
// there, as the window system hands them over; whether the drop was taken.
bool DragAndDrop(QWidget* window, const QPoint& at, const QList<QUrl>& urls);

class WindowTest : public test_support::TDocumentTest
{
  protected:
    void SetUp() override;
    test_support::TTestFolder configDir_{"cx-appui-test"};
};

} // namespace cx::test
