// The online services in the program: the browser and transfer windows, and
// what the version check needs of the desktop.
#pragma once

class QWidget;

namespace cx {

// Makes the online windows (owned by mainWindow) and lets the version check
// open a web page and close mainWindow.
void InstallOnlineServices(QWidget* mainWindow);
// The program ends: checks still running are cancelled and joined.
void StopOnlineServices();

}  // namespace cx
