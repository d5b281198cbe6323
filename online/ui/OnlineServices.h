// The online services in the program: the browser and transfer windows, and
// what the version check needs of the desktop.
#pragma once

#include <string>

class QWidget;

namespace cx {

// Opens an http:// or https:// address in the desktop's browser; any other
// address (a file, a program, a script) is refused: false.
bool OpenWebAddress(const std::string& url);

// Makes the online windows (owned by mainWindow) and lets the version check
// open a web page and close mainWindow.
void InstallOnlineServices(QWidget* mainWindow);
// The program ends: checks still running are cancelled and joined.
void StopOnlineServices();

} // namespace cx
