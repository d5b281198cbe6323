/*
 * Builds a tool window that shows the online material index as a category tree, with a panel below
 * it for the selected material's thumbnail, author line and use button. Both fetches run as jobs
 * off the window's thread and post their replies back through PostToWindow. Each request takes a
 * fresh value from indexGeneration_ or previewGeneration_, and a reply whose value is no longer
 * current is dropped, so a late reply never overwrites newer state. Window placement is read once
 * on first showing and written on close, under keys built from placementPrefix_.
 */
#include "online/browser/CloudMatBrowser.h"

#include <QBuffer>
#include <QCloseEvent>
#include <QFrame>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "qtsupport/QtText.h"

namespace cx {

namespace {

// The window's starting size, also the fallback when no saved size exists.
constexpr int DesignWidth = 320;
constexpr int DesignHeight = 530;
constexpr int PanelHeight = 128;
// Side of the square thumbnail label; larger pictures are scaled down to fit it.
constexpr int PreviewSide = 128;
constexpr int ButtonWidth = 163;
const char* const Caption = "Candelorix Cloud Materials";
const char* const WelcomeText =
    "The online database was created on Jan 28, 2015 so please give it time to fill up as users add to it.";

// The thumbnail as a picture no larger than the preview; a null picture when
// the bytes are no readable picture or state a size beyond the limit.
QPixmap ThumbnailPicture(const std::string& bytes)
{
    // The buffer reads the same bytes as the string, so the reader can decode them in memory.
    QByteArray data(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the picture's header before any pixels are decoded, so an oversized
    // picture is refused without allocating its full image.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > MaxThumbnailSide || size.height() > MaxThumbnailSide) return {};
    const QImage image = reader.read();
    if (image.isNull()) return {};
    QPixmap pm = QPixmap::fromImage(image);
    // Aspect ratio is kept, so a 256x128 picture becomes 128x64.
    if (pm.width() > PreviewSide || pm.height() > PreviewSide)
        pm = pm.scaled(PreviewSide, PreviewSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return pm;
}

// Empties the tree leaves first: the toolkit frees an item's children
// recursively, which a deep tree would pay for with the whole stack.
void EmptyTree(QTreeWidget* tree)
{
    // The tree keeps no top-level items from here on; the pending vector now owns them until they
    // are deleted.
    const QList<QTreeWidgetItem*> top = tree->invisibleRootItem()->takeChildren();
    std::vector<QTreeWidgetItem*> pending(top.begin(), top.end());
    while (!pending.empty()) {
        QTreeWidgetItem* item = pending.back();
        // A parent stays on the stack under its taken children and is deleted only once it comes
        // back childless. For A with children B and C: [A] becomes [A,B,C], then C, B and A are
        // deleted in that order.
        if (item->childCount() > 0) {
            const QList<QTreeWidgetItem*> children = item->takeChildren();
            pending.insert(pending.end(), children.begin(), children.end());
        } else {
            pending.pop_back();
            delete item;
        }
    }
}

} // namespace

// --------------------------------------------------------------------------- wait box

TWaitBox::TWaitBox(QWidget* parent) : QWidget(parent)
{
    setObjectName("XKTPanel1");
    resize(170, 72);
}

void TWaitBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so the 1-pixel border falls on whole pixels and is not cut off at the
    // widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QRadialGradient g(r.center(), r.width() / 2);
    g.setColorAt(0, Qt::white);
    g.setColorAt(1, QColor(185, 208, 234)); // the box's end colour
    p.setBrush(g);
    p.setPen(QPen(QColor(120, 140, 170), 1));
    p.drawRoundedRect(r, 6, 6);
    QFont f = font();
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(128, 0, 0));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, "Please wait.\nReading database...");
}

// --------------------------------------------------------------------------- browser

TCloudMatBrowser::TCloudMatBrowser(QWidget* owner, const QString& buttonCaption, std::string placementPrefix)
    : QWidget(owner, Qt::Tool | Qt::WindowStaysOnTopHint), placementPrefix_(std::move(placementPrefix))
{
    setObjectName("frmCloudMat");
    setWindowTitle(Caption);
    resize(DesignWidth, DesignHeight);

    // Zero margins and spacing let the tree and the panel fill the window edge to edge.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    CategoryTree = new QTreeWidget(this);
    CategoryTree->setObjectName("TreeView1");
    CategoryTree->setHeaderHidden(true);
    CategoryTree->setIndentation(19);
    CategoryTree->setRootIsDecorated(true);
    CategoryTree->setExpandsOnDoubleClick(false);
    CategoryTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    CategoryTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    CategoryTree->setMouseTracking(true); // hot tracking
    CategoryTree->setAnimated(true);
    // Stretch 1 gives all extra height to the tree, while the panel keeps its fixed height.
    layout->addWidget(CategoryTree, 1);

    PreviewPanel = new QWidget(this);
    PreviewPanel->setObjectName("XKTPanel2");
    PreviewPanel->setFixedHeight(PanelHeight);
    PreviewPanel->setAutoFillBackground(true);
    QPalette pp = PreviewPanel->palette();
    // Shades the panel darker than the window so it stands apart from the tree.
    pp.setColor(QPalette::Window, pp.color(QPalette::Window).darker(115));
    PreviewPanel->setPalette(pp);
    layout->addWidget(PreviewPanel);

    // The panel's children are placed by fixed geometry rather than a layout; FormResize keeps the
    // label and button in step with the panel's width.
    Thumbnail = new QLabel(PreviewPanel);
    Thumbnail->setObjectName("Thumbnail");
    Thumbnail->setGeometry(0, 0, PreviewSide, PreviewSide);
    Thumbnail->setAlignment(Qt::AlignCenter);
    auto* bevel = new QFrame(PreviewPanel);
    bevel->setObjectName("Bevel1");
    bevel->setFrameShape(QFrame::VLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(130, 0, 4, PanelHeight);
    AuthorLabel = new QLabel(WelcomeText, PreviewPanel);
    AuthorLabel->setObjectName("Label2");
    AuthorLabel->setWordWrap(true);
    AuthorLabel->setTextFormat(Qt::PlainText);
    AuthorLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    UseButton = new QPushButton(buttonCaption, PreviewPanel);
    UseButton->setObjectName("BitBtn1");
    // Stays disabled until a material node is selected and CanUse agrees.
    UseButton->setEnabled(false);

    // The wait box is not in the layout, so it floats over the tree and is centred by FormResize.
    WaitBox = new TWaitBox(this);
    WaitBox->hide();

    connect(CategoryTree, &QTreeWidget::currentItemChanged, this, [this] { TreeView1Change(); });
    connect(CategoryTree, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* node) { TreeView1Click(node); });
    connect(CategoryTree, &QTreeWidget::itemDoubleClicked, this, [this] { TreeView1DblClick(); });
    connect(UseButton, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
    // Places the panel children and wait box once before the first resize event arrives.
    FormResize();
}

TCloudMatBrowser::~TCloudMatBrowser()
{
    // The jobs' lambdas capture this, so they are cancelled before the widgets they touch are torn
    // down.
    jobs_.CancelAll();
    EmptyTree(CategoryTree);
}

void TCloudMatBrowser::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs only on the first showing; later showings keep wherever the window was left.
    if (placed_) return;
    placed_ = true;
    // first showing: where it was last closed, else centred on its owner
    QRect area;
    if (parentWidget())
        area = parentWidget()->window()->frameGeometry();
    else if (screen())
        area = screen()->availableGeometry();
    const int width = ReadPlacement(placementPrefix_ + "CloundWinWidth", DesignWidth);
    const int height = ReadPlacement(placementPrefix_ + "CloundWinHeight", DesignHeight);
    // Without a saved position the window is centred on its owner's frame or on the screen. If
    // neither is available, it stays where it is.
    const int left = ReadPlacement(placementPrefix_ + "CloundWinLeft",
                                   area.isValid() ? area.center().x() - width / 2 : x());
    const int top = ReadPlacement(placementPrefix_ + "CloundWinTop",
                                  area.isValid() ? area.center().y() - height / 2 : y());
    // Saved sizes are held to at least 200x250, so a bad stored value cannot shrink the window to
    // nothing.
    resize(std::max(width, 200), std::max(height, 250));
    move(left, top);
}

void TCloudMatBrowser::closeEvent(QCloseEvent* event)
{
    // Placement is saved only while the left edge is above -1000.
    if (x() > -1000) {
        WritePlacement(placementPrefix_ + "CloundWinTop", y());
        WritePlacement(placementPrefix_ + "CloundWinLeft", x());
        WritePlacement(placementPrefix_ + "CloundWinWidth", width());
        WritePlacement(placementPrefix_ + "CloundWinHeight", height());
    }
    // what runs for this window stops; results still on their way are dropped
    ++indexGeneration_;
    ++previewGeneration_;
    jobs_.CancelRunning();
    // An index load cut short would leave the tree disabled and the wait box shown, so both are
    // restored here.
    if (indexLoading_) {
        indexLoading_ = false;
        WaitBox->hide();
        CategoryTree->setEnabled(true);
    }
    previewLoading_ = false;
    unsetCursor();
    Closing();
    event->accept(); // hidden, not freed
}

void TCloudMatBrowser::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

void TCloudMatBrowser::FormResize()
{
    WaitBox->move((width() - WaitBox->width()) / 2, (height() - WaitBox->height()) / 2);
    // Before layout has sized the panel its width is 0, so the window's width stands in for it.
    const int panelWidth = PreviewPanel->width() > 0 ? PreviewPanel->width() : width();
    // label and button follow the panel's width, as anchored in the layout
    AuthorLabel->setGeometry(144, 7, std::max(60, panelWidth - 144 - 13), 63);
    // Centres the button in the space right of the thumbnail: with a 320-wide panel, x =
    // (320-163-128)/2+128 = 142 and y = 128-43 = 85.
    UseButton->setGeometry((panelWidth - ButtonWidth - PreviewSide) / 2 + PreviewSide, PanelHeight - 43,
                           ButtonWidth, 30);
}

void TCloudMatBrowser::ClearTree()
{
    // A preview still on its way would describe a node that no longer exists, so its generation is
    // retired.
    ++previewGeneration_;
    previewLoading_ = false;
    EmptyTree(CategoryTree);
    Thumbnail->clear();
    UpdateButtons();
}

void TCloudMatBrowser::LoadMaterialIndex()
{
    // Only a reply carrying this value is applied; a second load started meanwhile retires it.
    const uint32_t generation = ++indexGeneration_;
    indexLoading_ = true;
    setWindowTitle(Caption); // a failure told before goes
    WaitBox->show();
    WaitBox->raise();
    CategoryTree->setEnabled(false); // no clicks into a tree being filled
    const std::string base = IndexBaseUrl();
    THttpOptions options = RequestOptions();
    try {
        jobs_.Start(
            [this, base, options, generation](TOnlineJob& job) mutable {
                options.Cancel = &job.CancelFlag();
                TIndexReply index = FetchMaterialIndex(base, options);
                PostToWindow(
                    this, [this, generation, index = std::move(index)] { IndexLoaded(generation, index); });
            },
            [this, generation](const std::string& error) {
                TIndexReply failed;
                failed.Error = error;
                PostToWindow(this, [this, generation, failed] { IndexLoaded(generation, failed); });
            });
    } catch (const std::exception& e) {
        TIndexReply failed;
        failed.Error = e.what();
        IndexLoaded(generation, failed);
    }
}

void TCloudMatBrowser::IndexLoaded(uint32_t generation, const TIndexReply& index)
{
    if (generation != indexGeneration_) return; // the tree was emptied and read again meanwhile
    indexLoading_ = false;
    // Repainting is held off while the tree is rebuilt, instead of repainting once per item.
    CategoryTree->setUpdatesEnabled(false);
    EmptyTree(CategoryTree);
    const QIcon folder = style()->standardIcon(QStyle::SP_DirIcon);
    const QIcon material = style()->standardIcon(QStyle::SP_FileIcon);
    std::vector<QTreeWidgetItem*> made;
    made.reserve(index.Nodes.size());
    for (const TMaterialIndexNode& n : index.Nodes) {
        // Nodes are a flat list where Parent is the index of an earlier node, or negative for top
        // level. A parent must come before its children for made to hold it.
        QTreeWidgetItem* parent = n.Parent >= 0 ? made[size_t(n.Parent)] : nullptr;
        auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(CategoryTree);
        node->setText(0, Q(n.Name));
        node->setIcon(0, n.IsMaterial ? material : folder);
        if (n.IsMaterial) {
            // Only material nodes carry the three strings in UserRole; ItemOf reads them back in
            // the same order.
            node->setData(0, Qt::UserRole,
                          QStringList{Q(n.Item.URL), Q(n.Item.ThumbURL), Q(n.Item.AuthorURL)});
            node->setToolTip(0, Q(n.Name));
        }
        made.push_back(node);
    }
    CategoryTree->setUpdatesEnabled(true);
    CategoryTree->setEnabled(true);
    WaitBox->hide();
    UpdateButtons();
    // The tree is still built from whatever nodes arrived before the error is put in the title.
    if (!index.Ok) RequestFailed(index.Error);
}

std::optional<TClountMatItem> TCloudMatBrowser::ItemOf(QTreeWidgetItem* node) const
{
    if (!node) return std::nullopt;
    const QStringList urls = node->data(0, Qt::UserRole).toStringList();
    // Category nodes have no UserRole list, so they yield no item.
    if (urls.size() != 3) return std::nullopt;
    return TClountMatItem{S(urls[0]), S(urls[1]), S(urls[2])};
}

QTreeWidgetItem* TCloudMatBrowser::NodeAt(const std::string& path) const
{
    // Walks one level per '/'-separated name and takes the first child whose text matches, so of
    // two same-named siblings only the first can be reached. For "Metals/Gold" it looks for a
    // top-level "Metals", then a child "Gold"; a missing name returns null.
    const QStringList names = Q(path).split('/');
    QTreeWidgetItem* node = nullptr;
    for (const QString& name : names) {
        QTreeWidgetItem* found = nullptr;
        const int count = node ? node->childCount() : CategoryTree->topLevelItemCount();
        for (int i = 0; i < count && !found; ++i) {
            QTreeWidgetItem* c = node ? node->child(i) : CategoryTree->topLevelItem(i);
            if (c->text(0) == name) found = c;
        }
        if (!found) return nullptr;
        node = found;
    }
    return node;
}

void TCloudMatBrowser::TreeView1Change()
{
    setCursor(Qt::BusyCursor);
    UseButton->setEnabled(false);
    Thumbnail->clear();
    AuthorLabel->setText("Author:");
    // Even a category selection takes a new generation, which retires any preview still on its
    // way.
    const uint32_t generation = ++previewGeneration_;
    const std::optional<TClountMatItem> record = ItemOf(CategoryTree->currentItem());
    // previewLoading_ stays true only while a material's preview is being fetched.
    previewLoading_ = record.has_value();
    if (!record) {
        UpdateButtons();
        unsetCursor();
        return;
    }
    THttpOptions options = RequestOptions();
    try {
        jobs_.Start(
            [this, item = *record, options, generation](TOnlineJob& job) mutable {
                options.Cancel = &job.CancelFlag();
                TPreviewReply preview = FetchPreview(item, options);
                PostToWindow(this, [this, generation, preview = std::move(preview)] {
                    PreviewLoaded(generation, preview);
                });
            },
            [this, generation](const std::string& error) {
                PostToWindow(this, [this, generation, error] { PreviewFailed(generation, error); });
            });
    } catch (const std::exception& e) {
        PreviewFailed(generation, e.what());
    }
}

void TCloudMatBrowser::PreviewLoaded(uint32_t generation, const TPreviewReply& preview)
{
    if (generation != previewGeneration_) return; // another node was selected meanwhile
    previewLoading_ = false;
    // When the thumbnail failed, nothing is shown and the author line keeps "Author:". An
    // undecodable or oversized picture leaves the thumbnail cleared.
    if (preview.ThumbOk) {
        const QPixmap picture = ThumbnailPicture(preview.Thumbnail);
        if (!picture.isNull()) Thumbnail->setPixmap(picture);
        if (preview.AuthorOk)
            AuthorLabel->setText(Q(AuthorCaption(preview.Author)));
        else
            RequestFailed(preview.Error);
    }
    UpdateButtons();
    unsetCursor();
}

void TCloudMatBrowser::PreviewFailed(uint32_t generation, const std::string& error)
{
    if (generation != previewGeneration_) return;
    // Reuses PreviewLoaded for its generation check, loading flag, button update and cursor reset,
    // then puts the error in the title.
    PreviewLoaded(generation, TPreviewReply{});
    RequestFailed(error);
}

void TCloudMatBrowser::RequestFailed(const std::string& error)
{
    // Errors appear as the window title; LoadMaterialIndex puts the caption back.
    setWindowTitle(Q(error));
}

void TCloudMatBrowser::TreeView1Click(QTreeWidgetItem* node)
{
    // a click on a category opens or closes it
    if (node && node->childCount() > 0) node->setExpanded(!node->isExpanded());
}

void TCloudMatBrowser::TreeView1DblClick()
{
    // Goes through the button's state, so a double-click on a category or on a material that
    // cannot be used does nothing.
    if (UseButton->isEnabled()) BitBtn1Click();
}

void TCloudMatBrowser::UpdateButtons()
{
    UseButton->setEnabled(ItemOf(CategoryTree->currentItem()).has_value() && CanUse());
}

void TCloudMatBrowser::BitBtn1Click()
{
    // Checks the selection and CanUse again, since this also runs from a double-click and not only
    // from the button.
    const std::optional<TClountMatItem> record = ItemOf(CategoryTree->currentItem());
    if (record && CanUse()) UseMaterial(*record);
}

} // namespace cx
