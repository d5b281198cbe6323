// The browser window of the online material library, as the renderer and the
// host extension both show it ("Candelorix Cloud Materials"): the category
// tree read from the server's index, a thumbnail and the author of the
// selected material, and one button that uses the material. Every request
// runs on a background thread; results come back through queued calls and
// are dropped when the tree was read again or the selection moved meanwhile.
// What the button does and where the window's place is kept is the owner's:
// a program derives its own window from this one. Failures are told in the
// caption.
#pragma once

#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

#include "online/browser/OnlineJobs.h"
#include "online/client/MaterialIndex.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace cx {

// The wait box shown while the index loads.
class TWaitBox : public QWidget
{
  public:
    explicit TWaitBox(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

class TCloudMatBrowser : public QWidget
{
    Q_OBJECT
  public:
    // placementPrefix goes before "CloundWinTop", "CloundWinLeft",
    // "CloundWinWidth" and "CloundWinHeight".
    TCloudMatBrowser(QWidget* owner, const QString& buttonCaption, std::string placementPrefix);
    ~TCloudMatBrowser() override;

    // Empties the tree (the material records go with their nodes).
    void ClearTree();
    // Shows the wait box and reads the index in the background.
    void LoadMaterialIndex();
    // The button is enabled when a material leaf is selected and the owner
    // can use a material now (CanUse).
    void UpdateButtons();
    // The button: the owner uses the selected material.
    void BitBtn1Click();

    bool IndexLoading() const { return indexLoading_; }
    bool PreviewLoading() const { return previewLoading_; }
    // The record of a material leaf; nothing for a category or no node.
    std::optional<TClountMatItem> ItemOf(QTreeWidgetItem* node) const;
    // The node at "Wood/Oak/Oak1" (names from the top); nullptr when none.
    QTreeWidgetItem* NodeAt(const std::string& path) const;

    QTreeWidget* CategoryTree = nullptr;
    QWidget* PreviewPanel = nullptr;
    QLabel* Thumbnail = nullptr; // the bottom panel's picture
    QLabel* AuthorLabel = nullptr;
    QPushButton* UseButton = nullptr;
    TWaitBox* WaitBox = nullptr;

  protected:
    // --- what the owner supplies (main thread) ---
    virtual std::string IndexBaseUrl() = 0;    // the library's "/Materials" address
    virtual THttpOptions RequestOptions() = 0; // time-outs of the window's requests
    virtual bool CanUse() { return true; }
    virtual void UseMaterial(const TClountMatItem& item) = 0;
    virtual int32_t ReadPlacement(const std::string& name, int32_t defaultValue) = 0;
    virtual void WritePlacement(const std::string& name, int32_t value) = 0;
    // A request failed (the index, the author text after its thumbnail, a
    // job that broke off): the reason goes in the caption, which the next
    // reading of the index sets back.
    virtual void RequestFailed(const std::string& error);
    // The window closes (hides); what the owner runs for it should stop.
    virtual void Closing() {}

    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void FormResize();
    void TreeView1Change();
    void TreeView1Click(QTreeWidgetItem* node);
    void TreeView1DblClick();
    void IndexLoaded(uint32_t generation, const TIndexReply& index);
    void PreviewLoaded(uint32_t generation, const TPreviewReply& preview);
    void PreviewFailed(uint32_t generation, const std::string& error);

    std::string placementPrefix_;
    uint32_t indexGeneration_ = 0;
    uint32_t previewGeneration_ = 0;
    bool indexLoading_ = false;
    bool previewLoading_ = false;
    bool placed_ = false;
    TOnlineJobs jobs_; // last: its threads end before the rest goes
};

} // namespace cx
