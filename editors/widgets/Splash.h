// The window shown while the program starts: the logo filling it and
// "Please wait, starting Candelorix..." at its top left. The main window's
// start-up timer closes it.
#pragma once

#include <QSplashScreen>

class QLabel;

namespace cx {

class TfrmSplash : public QSplashScreen
{
    Q_OBJECT
  public:
    TfrmSplash();
    QLabel* PleaseWaitLabel = nullptr;
};

} // namespace cx
