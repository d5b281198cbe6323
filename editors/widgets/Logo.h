// The program's logo picture, drawn here so that the program carries no
// outside art: a dusk sky over a horizon with a low sun and the name.
#pragma once

#include <QPixmap>
#include <QSize>

namespace cx {

QPixmap CandelorixLogo(QSize size = QSize(512, 142));

} // namespace cx
