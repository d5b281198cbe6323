// The renderer's browser of the online material library ("Candelorix Cloud
// Materials"): the category tree read from the server's index, a thumbnail
// and the author of the selected material, and "Apply this material", which
// downloads the material and hands it to the material editor. Every request
// runs on a background thread; results come back through queued calls and
// are dropped when the tree was reloaded or the selection moved meanwhile.
#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "online/MaterialLibrary.h"
#include "online/ui/OnlineJobs.h"

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace cx {

class TMaterial;

// What the browser needs of the material editor (installed by the editor;
// without it "Apply this material" stays disabled). Called on the main
// thread only.
struct TCloudMatEditor {
    // The editor is open and shows a material sub-frame.
    std::function<bool()> MaterialFrameShown;
    // The material being edited; nullptr when there is none.
    std::function<TMaterial*()> CurrentMaterial;
    // Takes CloudMaterial, filled with a copy of the edited material and then
    // the downloaded definition. No pause is held during the call: the
    // editor pauses the render itself for whatever it changes.
    std::function<void(TMaterial& cloudMaterial)> ApplyLibraryMaterial;
};
TCloudMatEditor& CloudMatEditor();

// The wait box shown while the index loads.
class TWaitBox : public QWidget {
public:
    explicit TWaitBox(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TfrmCloudMat : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCloudMat(QWidget* owner = nullptr);
    ~TfrmCloudMat() override;

    // Empties the tree (the material records go with their nodes).
    void ClearTree();
    // Shows the wait box and reads the index in the background.
    void LoadMaterialIndex();
    // "Apply this material" is enabled when the editor shows a material
    // sub-frame, a material leaf is selected and no transfer runs.
    void UpdateButtons();
    // "Apply this material": downloads the selected material and applies it.
    void BitBtn1Click();

    bool IndexLoading() const { return indexLoading_; }
    bool PreviewLoading() const { return previewLoading_; }
    bool Downloading() const { return downloading_; }
    // The record of a material leaf; nothing for a category or no node.
    std::optional<TClountMatItem> ItemOf(QTreeWidgetItem* node) const;

    QTreeWidget* TreeView1 = nullptr;
    QWidget* XKTPanel2 = nullptr;
    QLabel* Thumbnail = nullptr;  // the bottom panel's picture
    QLabel* Label2 = nullptr;
    QPushButton* BitBtn1 = nullptr;
    TWaitBox* XKTPanel1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void FormCreate();
    void FormResize();
    void TreeView1Change();
    void TreeView1Click(QTreeWidgetItem* node);
    void TreeView1DblClick();
    void IndexLoaded(uint32_t generation, const TIndexReply& index);
    void PreviewLoaded(uint32_t generation, const TPreviewReply& preview);
    void DownloadEnded(const TMaterialDownload& download);
    void SetBusyCursor();

    uint32_t indexGeneration_ = 0;
    uint32_t previewGeneration_ = 0;
    bool indexLoading_ = false;
    bool previewLoading_ = false;
    bool downloading_ = false;
    bool placed_ = false;
    TOnlineJobs jobs_;  // last: its threads end before the rest goes
};

// The browser of the program (made by CreateOnlineWindows).
extern TfrmCloudMat* frmCloudMat;

// Makes the browser and the transfer window, owned by owner (they live as
// long as it; shown and hidden, never freed before).
void CreateOnlineWindows(QWidget* owner);
// Frees them (tests; the owner's end frees them otherwise).
void DestroyOnlineWindows();

// The material frames' "Choose from the cloud...": shows the browser,
// empties its tree and reads the index again.
void ShowCloudMaterials();
// The index load of the browser (wait box and background read).
void LoadMaterialIndex();

}  // namespace cx
