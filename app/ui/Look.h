// The program's look: a dark workspace around the picture.
#pragma once

#include <QApplication>

namespace cx {

// The Fusion style with the dark palette of the program.
void UseDarkLook(QApplication& app);

} // namespace cx
