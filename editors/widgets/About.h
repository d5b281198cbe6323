// The About box: the product name and line, the version, the logo and the
// maker's link. Escape or a click anywhere closes it; the link opens the
// internet shortcut "Website.url" beside the program and leaves it open.
#pragma once

#include <QDialog>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QLabel;

namespace cx {

class TfrmAbout : public QDialog
{
    Q_OBJECT
  public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    // "v4.76 - 64bit CPU" with the system decimal separator.
    static std::string VersionText();

    QLabel* ProductLineLabel = nullptr;
    QLabel* ProductNameLabel = nullptr;
    QLabel* MakerLinkLabel = nullptr;
    QLabel* VersionLabel = nullptr;
    QLabel* Logo = nullptr;

    // The shortcut the link opens, and how an address is opened (tests put
    // in their own).
    std::string WebsiteShortcut;
    std::function<bool(const QUrl&)> OpenUrl;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void FormShow();
    void Label3Click();
};

// Opens the shortcut file's address; false when the file or its address is
// missing or not a web address (nothing is said: the shell would say nothing).
bool OpenInternetShortcut(const std::string& path, const std::function<bool(const QUrl&)>& open);

} // namespace cx
