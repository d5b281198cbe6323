#pragma once
// A colour swatch of a settings frame: a framed patch of one 24-bit colour
// that opens the colour picker when clicked.

#include <QFrame>

#include "editors/core/GradientFill.h"

namespace cx {

class TColorSwatch : public QFrame
{
    Q_OBJECT
  public:
    explicit TColorSwatch(QWidget* parent = nullptr);
    TColorRef Color() const { return colour_; }
    void SetColor(TColorRef c);

  signals:
    // The left button was released over the swatch.
    void Clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    TColorRef colour_ = 0;
};

} // namespace cx
