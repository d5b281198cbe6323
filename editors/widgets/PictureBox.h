#pragma once
// A small framed picture that scales its image down proportionally into its
// middle: the texture and normal-map pictures of the material frames. A left
// click is reported; a right click opens the box's context menu.

#include <QFrame>
#include <QImage>

namespace cx {

class TPictureBox : public QFrame
{
    Q_OBJECT
  public:
    explicit TPictureBox(QWidget* parent = nullptr);
    void SetPicture(const QImage& image);
    void Clear() { SetPicture(QImage()); }
    bool HasPicture() const { return !image_.isNull(); }
    const QImage& Picture() const { return image_; }

  signals:
    void Clicked();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    QImage image_;
};

} // namespace cx
