#pragma once
// The extension's fixture with its real Qt windows (offscreen, message boxes
// collected): the one QApplication of the test program, made on first need.

#include <QApplication>

#include "extension/ui/StatusWindow.h"
#include "tests/extension/ExtensionFixture.h"

namespace cx::ext::testing {

class QtExtensionTest : public ExtensionTest
{
  protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "cx_tests_extensionui";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }

    void SetUp() override
    {
        ExtensionTest::SetUp();
        qt_.SetQuiet(true);
        InstallExtensionWindows(&qt_);
    }
    void TearDown() override
    {
        ExtensionTest::TearDown();
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    TQtExtensionWindows qt_;
};

} // namespace cx::ext::testing
