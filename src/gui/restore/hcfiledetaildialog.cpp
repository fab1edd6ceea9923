/*
 * Shows one file of the restore tree with its preview and revisions, and lets the user step to its
 * neighbours. The constructor and navigate both set m_item first and then call setIndex, which
 * fills the labels and asks for whatever is missing: the preview from ImageLoader, the revisions
 * by signal. The answers arrive later in gotWMImage, errorLoadingImage and modelRefreshed, and
 * each of them drops an answer that does not belong to the current file. Two dot animations, one
 * in the navigation row and one in the preview label, cover the wait. The Close, Download and
 * Share buttons end in close, which hides the panel and schedules its deletion.
 */
#include "hcfiledetaildialog.h"

#include "hcfiledetailitemdelegate.h"
#include "hcmodelfilterproxy.h"
#include "hfullscreenimageviewer.h"
#include "imageloader.h"
#include "logger.h"
#include "main/hlabelbutton.h"
#include "mimeicons.h"
#include "timecolumn.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QAction>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("FILEDETAILDIALOG"));
}

// Bounding size handed to the loader for the preview pixmap; the label that shows it is fixed at
// 560 by 316 in buildForm.
const QSize kPreview(560, 315);
// Counts failures, not repeats: errors one to four each start another load and the fifth gives up,
// so a file is requested at most five times in a row.
constexpr int kMaxRetries = 5;

} // namespace

// The order matters: the widgets come first, then the proxy and delegate, then the loader
// connections, and only then setIndex, which uses all of them. The item must not be null, as it is
// read here without a check.
hcFileDetailDialog::hcFileDetailDialog(
    treeModel *model, const QModelIndex &index, treeItem *item, int width, int height, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_item(item)
{
    buildForm();
    m_loading->hide();
    m_next->setText(tr("Next image"));
    m_prev->setText(tr("Previous image"));
    m_table->setStyleSheet(QStringLiteral(
        "QPushButton{\tborder:0px;\tbackground-color: rgba(255, 255, 255, 0);\ttext-align:left;\tcolor: "
        "rgb(15, 24, 255);    text-decoration:underline;}QPushButton::hover {\tcolor: rgb(97, 143, 255);}"));
    centre(width, height, 610);

    m_proxy = new hcModelFilterProxy(hcModelFilterProxy::Revisions, this);
    m_proxy->setSourceModel(model);
    m_table->setModel(m_proxy);
    auto *delegate = new hcFileDetailItemDelegate(m_proxy, m_table);
    connect(delegate, &hcFileDetailItemDelegate::buttonClicked, this, &hcFileDetailDialog::downloadClicked);
    connect(delegate, &hcFileDetailItemDelegate::shareClicked, this, &hcFileDetailDialog::shareClicked);
    m_table->setItemDelegate(delegate);

    // Stays this way until modelRefreshed swaps the two widgets back.
    if (!item->revisionsLoaded()) {
        m_table->hide();
        m_loadingRevisions->show();
    }
    // Connected before setIndex, which may already request an image.
    if (ImageLoader *loader = ImageLoader::instance()) {
        connect(loader, &ImageLoader::gotImage, this, &hcFileDetailDialog::gotWMImage);
        connect(loader, &ImageLoader::errorLoadingImage, this, &hcFileDetailDialog::errorLoadingImage);
    }
    setIndex(index);
    // The times are shown whole, however long the locale writes them; the
    // name, the file's own shown above, gives up the room they take.
    const int time = timeColumnWidth(m_table, 135);
    // The name column gives up what the time column needs beyond 135, down to a floor of 60. A
    // time width of 160 leaves 130 - 25 = 105 for the name; from 205 upwards the name stays at 60.
    const int widths[] = { qMax(60, 130 - (time - 135)), 85, time, 200 };
    for (int c = 0; c < 4; ++c)
        m_table->setColumnWidth(c, widths[c]);

    // Decided once, for the file the panel opens with. It stays right while the user navigates,
    // because previewableSibling only ever leads to other previewable files.
    if (item->isPreviewable()) {
        ImageLoader *loader = ImageLoader::instance();
        // setIndex has just started the dots in the navigation row. For the first file there is no
        // earlier picture to leave standing, so the dots move into the preview label instead.
        if (!loader || !loader->isCached(item->md5(), 2))
            start_initial_animation();
        const struct
        {
            QString text;
            QKeySequence key;
            void (hcFileDetailDialog::*slot)();
        } entries[] = {
            { tr("Next image"), QKeySequence(Qt::Key_Right), &hcFileDetailDialog::on_nextButton_clicked },
            { tr("Previous image"), QKeySequence(Qt::Key_Left), &hcFileDetailDialog::on_prevButton_clicked },
            { QString(), QKeySequence(), nullptr },
            { tr("Toggle Full Screen"), QKeySequence(Qt::CTRL | Qt::Key_Return),
                &hcFileDetailDialog::doubleClickedImage },
            { QString(), QKeySequence(), nullptr },
            { tr("Close"), QKeySequence(Qt::Key_Escape), &hcFileDetailDialog::on_pushButton_clicked },
        };
        // An entry without a slot becomes a separator. The others are also added to the widget
        // itself, since a shortcut works only for an action that belongs to a widget; m_actions
        // keeps them all, in order, for the context menu.
        for (const auto &entry : entries) {
            auto *action = new QAction(entry.text, this);
            if (entry.slot) {
                action->setShortcut(entry.key);
                connect(action, &QAction::triggered, this, entry.slot);
                addAction(action);
            } else {
                action->setSeparator(true);
            }
            m_actions.append(action);
        }
        connect(m_preview, &HLabelButton::doubleClicked, this, &hcFileDetailDialog::doubleClickedImage);
        connect(
            m_preview, &QWidget::customContextMenuRequested, this, &hcFileDetailDialog::contextMenuRequested);
    } else {
        // Without a preview there is nothing to step through, so the navigation row goes too and
        // the panel is centred again with a height of 300 instead of 610.
        m_preview->hide();
        m_navigation->hide();
        centre(width, height, 300);
        // The action list above is not built in this branch, so Escape needs an action of its own.
        auto *close = new QAction(tr("Close"), this);
        close->setShortcut(QKeySequence(Qt::Key_Escape));
        connect(close, &QAction::triggered, this, &hcFileDetailDialog::on_pushButton_clicked);
        addAction(close);
    }
    m_versionHistory->setText(tr("Version History"));
    m_fiveLatest->setText(tr("We keep the 5 latest versions of your file."));
    m_close->setText(tr("Close"));
}

hcFileDetailDialog::~hcFileDetailDialog() = default;

// Builds the widgets and their layout and connects the three push buttons. The button captions are
// left to the constructor. The object names of the frames and labels are what the style sheets
// select by, so a renamed widget loses its style unless the selector follows.
void hcFileDetailDialog::buildForm()
{
    setObjectName(QStringLiteral("hcFileDetailDialog"));
    setWindowTitle(tr("Details"));
    // A QWidget subclass paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_failframe = new QWidget(this);
    m_failframe->setObjectName(QStringLiteral("failframe"));
    m_failframe->setAttribute(Qt::WA_StyledBackground);
    m_failframe->setStyleSheet(QStringLiteral("#failframe{\n\tbackground-color: rgba(0, 0, 0, 153);\n}"));
    outer->addWidget(m_failframe);
    auto *backdrop = new QVBoxLayout(m_failframe);
    m_frame = new QWidget(m_failframe);
    m_frame->setObjectName(QStringLiteral("FrameWidget"));
    m_frame->setAttribute(Qt::WA_StyledBackground);
    m_frame->setStyleSheet(
        QStringLiteral("#FrameWidget{background-color: #f9f9f9; border-radius: 10px;}"
                       "#filenameLabel{font-size: 16px; font-weight: bold; color: #202830;}"
                       "#filepathValue{color: #5a6470;} #versionHistoryLabel{font-weight: bold;}"
                       "#fiveLatestLabel, #loadingRevisionLabel{color: #6a7480;}"));
    backdrop->addWidget(m_frame);
    auto *panel = new QVBoxLayout(m_frame);
    panel->setContentsMargins(16, 16, 16, 16);
    m_filename = new QLabel(m_frame);
    m_filename->setObjectName(QStringLiteral("filenameLabel"));
    m_filepath = new QLabel(m_frame);
    m_filepath->setObjectName(QStringLiteral("filepathValue"));
    m_filepath->setWordWrap(true);
    m_preview = new HLabelButton(m_frame);
    m_preview->setObjectName(QStringLiteral("iconLabel"));
    m_preview->setFixedSize(560, 316);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setContextMenuPolicy(Qt::PreventContextMenu);
    m_navigation = new QWidget(m_frame);
    m_navigation->setObjectName(QStringLiteral("horizontalWidget"));
    m_navigation->setFixedHeight(45);
    auto *nav = new QHBoxLayout(m_navigation);
    m_prev = new QPushButton(m_navigation);
    m_prev->setObjectName(QStringLiteral("prevButton"));
    m_loading = new QLabel(m_navigation);
    m_loading->setObjectName(QStringLiteral("loadingLabel"));
    m_next = new QPushButton(m_navigation);
    m_next->setObjectName(QStringLiteral("nextButton"));
    nav->addWidget(m_prev);
    nav->addStretch();
    nav->addWidget(m_loading);
    nav->addStretch();
    nav->addWidget(m_next);
    auto *history = new QHBoxLayout;
    m_versionHistory = new QLabel(m_frame);
    m_versionHistory->setObjectName(QStringLiteral("versionHistoryLabel"));
    m_fiveLatest = new QLabel(m_frame);
    m_fiveLatest->setObjectName(QStringLiteral("fiveLatestLabel"));
    history->addWidget(m_versionHistory);
    history->addWidget(m_fiveLatest);
    history->addStretch();
    m_loadingRevisions = new QLabel(QStringLiteral("Loading versions..."), m_frame);
    m_loadingRevisions->setObjectName(QStringLiteral("loadingRevisionLabel"));
    m_loadingRevisions->setEnabled(false);
    m_loadingRevisions->setAlignment(Qt::AlignCenter);
    m_loadingRevisions->hide();
    m_table = new QTableView(m_frame);
    m_table->setObjectName(QStringLiteral("tableView"));
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setShowGrid(false);
    // The fourth column, which holds the buttons, takes whatever width the other three leave.
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->verticalHeader()->hide();
    // The button cells are opened explicitly in modelRefreshed; no click or key may start an
    // editor in the other cells.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_close = new QPushButton(m_frame);
    m_close->setObjectName(QStringLiteral("pushButton"));
    auto *bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(m_close);
    panel->addWidget(m_filename);
    panel->addWidget(m_filepath);
    panel->addWidget(m_preview, 0, Qt::AlignHCenter);
    panel->addWidget(m_navigation);
    panel->addLayout(history);
    panel->addWidget(m_loadingRevisions);
    panel->addWidget(m_table, 1);
    panel->addLayout(bottom);
    connect(m_close, &QPushButton::clicked, this, &hcFileDetailDialog::on_pushButton_clicked);
    connect(m_next, &QPushButton::clicked, this, &hcFileDetailDialog::on_nextButton_clicked);
    connect(m_prev, &QPushButton::clicked, this, &hcFileDetailDialog::on_prevButton_clicked);
}

// Sizes the widget to the whole window, so that the dark backdrop covers it, and uses the margins
// to centre the panel. A window of 1000 by 900 with a panel height of 610 gives margins of 200 at
// the sides and 145 above and below.
void hcFileDetailDialog::centre(int width, int height, int panelHeight)
{
    // A window smaller than the panel gets no negative margins.
    const int horizontal = qMax(0, int(std::lround((width - 600) / 2.0)));
    const int vertical = qMax(0, int(std::lround((height - panelHeight) / 2.0)));
    m_failframe->setContentsMargins(horizontal, vertical, horizontal, vertical);
    resize(width, height);
}

// The key goes out with each image request and comes back as the uri of the answer, which is how
// the answers are matched to the shown file.
QString hcFileDetailDialog::keyOf(treeItem *item) const
{
    return item->thumbnailKey();
}

// Shows m_item, which the caller must have set to the node of this index beforehand.
void hcFileDetailDialog::setIndex(const QModelIndex &index)
{
    if (!m_item)
        return;
    m_filename->setText(m_item->data(0).toString());
    // Drops the file name and the part before the first slash: "/Docs/2020/a.txt" splits into an
    // empty part, "Docs", "2020" and "a.txt", and becomes "/Docs/2020". A file directly below the
    // root gives "/".
    QStringList parts = m_item->remotePath().split(QLatin1Char('/'));
    parts.removeLast();
    QString folder = parts.mid(1).join(QLatin1Char('/'));
    folder.prepend(QLatin1Char('/'));
    // Cuts the first six characters, so that the folder shown begins with "/Archive".
    if (folder.startsWith(QLatin1String("/Harvo/Archive"), Qt::CaseInsensitive))
        folder = folder.mid(6);
    m_filepath->setText(folder);
    // Has to be set before modelRefreshed is called below, which ignores any index other than this
    // one.
    m_current = index;

    ImageLoader *loader = ImageLoader::instance();
    if (m_item->isPreviewable()) {
        if (loader && loader->isCached(m_item->md5(), 2)) {
            m_preview->setPixmap(loader->pixmap(m_item->md5(), 2, kPreview));
        } else if (loader) {
            // The preview label is left alone here, so while the user navigates the previous
            // picture stays until gotWMImage replaces it.
            start_animation();
            loader->load(keyOf(m_item), m_item->md5(), 2);
        }
    } else {
        m_preview->setPixmap(QPixmap(mimeIconPath(m_item->mime(), 128)));
    }
    // Revisions that are already in the tree are shown at once; otherwise the owner is asked for
    // them and reports back through modelRefreshed.
    if (m_item->revisionsLoaded()) {
        modelRefreshed(index);
    } else {
        m_table->hide();
        m_loadingRevisions->show();
        // The node may be gone by the time the call runs.
        const QPersistentModelIndex later(index);
        // Queued because the constructor runs this too, before its caller can have connected to
        // loadRevisions; a direct emit would reach nobody. The key is copied now, so the call does
        // not depend on m_item, and Qt drops the call if the dialog is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this, key = keyOf(m_item), later]() {
                if (later.isValid())
                    emit loadRevisions(key, later);
            },
            Qt::QueuedConnection);
    }
}

void hcFileDetailDialog::modelRefreshed(const QModelIndex &index)
{
    // A late answer for a file the user has moved away from changes nothing.
    if (!m_current.isValid() || index != QModelIndex(m_current))
        return;
    // The revisions are children of the file's first column, so the root is taken from column 0
    // whichever column the index names, and then translated to the proxy the table works on.
    const QModelIndex root = m_proxy->mapFromSource(index.sibling(index.row(), 0));
    m_table->setRootIndex(root);
    m_loadingRevisions->hide();
    m_table->show();
    // Opening the editor makes the delegate create the Download and Share buttons, which then stay
    // visible in each revision row.
    for (int row = 0; row < m_proxy->rowCount(root); ++row)
        m_table->openPersistentEditor(m_proxy->index(row, 3, root));
}

// Finds the nearest previewable file in the given direction, going round at the ends of the
// folder. Returns the current index when there is no other, and an invalid one when the current
// node is gone.
QModelIndex hcFileDetailDialog::previewableSibling(int step) const
{
    if (!m_current.isValid())
        return QModelIndex();
    const QModelIndex parent = m_current.parent();
    const int count = m_model->rowCount(parent);
    const int start = m_current.row();
    for (int i = 1; i < count; ++i) {
        // The second modulo is needed because % keeps the sign in C++: with 5 rows, row 0 and step
        // -1, the first gives -1, and adding 5 makes it row 4.
        const int row = ((start + step * i) % count + count) % count;
        const QModelIndex candidate = m_model->index(row, 0, parent);
        treeItem *node = m_model->itemFromIndex(candidate);
        // The ".." row is never a file, wherever it stands.
        if (node && !node->isDotDot() && node->isPreviewable())
            return candidate;
    }
    return m_current;
}

void hcFileDetailDialog::navigate(int step)
{
    const QModelIndex target = previewableSibling(step);
    treeItem *node = m_model->itemFromIndex(target);
    if (!node)
        return;
    // Each file gets its own full number of tries.
    m_retries = 0;
    // setIndex and the matching of loader answers both read m_item, so it changes before the call.
    m_item = node;
    log().debug(QStringLiteral("%1 search result: %2").arg(node->remotePath()).arg(node->searchResult()));
    if (node->searchResult())
        node->icon();
    setIndex(target);
    // Looks one file further in the direction of travel, once the current event is handled.
    QMetaObject::invokeMethod(this,
        step > 0 ? &hcFileDetailDialog::isNextLoaded : &hcFileDetailDialog::isPreviousLoaded,
        Qt::QueuedConnection);
}

void hcFileDetailDialog::on_nextButton_clicked()
{
    navigate(1);
}

void hcFileDetailDialog::on_prevButton_clicked()
{
    navigate(-1);
}

// Loads a neighbour's image into the cache only. Its answer carries another key, so gotWMImage
// does not display it.
void hcFileDetailDialog::prefetch(int step)
{
    const QModelIndex target = previewableSibling(step);
    treeItem *node = m_model->itemFromIndex(target);
    ImageLoader *loader = ImageLoader::instance();
    // The target equals the current index when the folder has no other previewable file.
    if (!node || !loader || target == QModelIndex(m_current))
        return;
    if (!loader->isCached(node->md5(), 2))
        loader->load(keyOf(node), node->md5(), 2);
}

void hcFileDetailDialog::isNextLoaded()
{
    prefetch(1);
}

void hcFileDetailDialog::isPreviousLoaded()
{
    prefetch(-1);
}

// Also receives the answers for prefetched neighbours and other users of the shared loader; only
// the shown file's key passes.
void hcFileDetailDialog::gotWMImage(const QString &uri, const QString &md5)
{
    ImageLoader *loader = ImageLoader::instance();
    if (!loader || !m_item || uri != keyOf(m_item) || !loader->isCached(md5, 2))
        return;
    // The timers must not outlive the wait: the initial one writes text into the preview label,
    // and a QLabel drops its pixmap when it is given a text.
    stop_animation();
    stop_initial_animation();
    m_preview->setPixmap(loader->pixmap(md5, 2, kPreview));
    // The direction of the next click is unknown, so both neighbours are fetched.
    QMetaObject::invokeMethod(this, &hcFileDetailDialog::isNextLoaded, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &hcFileDetailDialog::isPreviousLoaded, Qt::QueuedConnection);
}

void hcFileDetailDialog::errorLoadingImage(const QString &uri, const QString &md5, const QString &errorString)
{
    // Errors of prefetched neighbours do not use up the shown file's tries.
    if (!m_item || uri != keyOf(m_item))
        return;
    ++m_retries;
    if (m_retries < kMaxRetries) {
        log().error(QStringLiteral("Could not load %1 - %2 ... Retrying").arg(uri, errorString));
        if (ImageLoader *loader = ImageLoader::instance())
            loader->load(uri, md5, 2);
        return;
    }
    log().error(QStringLiteral("Could not load %1 - %2 ... Giving up").arg(uri, errorString));
    stop_animation();
    stop_initial_animation();
    // Setting the text also removes a picture left from the previous file.
    m_preview->setText(tr("No preview available"));
}

// Takes the pointer by reference so that the member itself is filled. A timer already running is
// kept, and the stop functions reset the pointer to null, which lets the next start create a new
// one.
void hcFileDetailDialog::startDotsTimer(QTimer *&timer, void (hcFileDetailDialog::*slot)())
{
    if (timer)
        return;
    timer = new QTimer(this);
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this, slot);
    timer->start();
}

void hcFileDetailDialog::start_animation()
{
    startDotsTimer(m_animationTimer, &hcFileDetailDialog::animation_slot);
    m_loading->setText(QStringLiteral(" "));
    // Length of the single blank just set; nextDots subtracts it to count the dots.
    m_dotsBaseLength = 1;
    m_loading->show();
}

namespace {

// " ", " .", ..., " ....." and round again.
QString nextDots(const QString &text, int baseLength)
{
    // With base length 1, " ..." has length 4, so step is 3 and four dots follow. At length 6 step
    // is 5 and the text returns to the blank, a cycle of six ticks or 600 ms.
    const int step = text.length() - baseLength;
    return step >= 5 ? QStringLiteral(" ") : QStringLiteral(" ") + QString(step + 1, QLatin1Char('.'));
}

} // namespace

void hcFileDetailDialog::animation_slot()
{
    m_loading->setText(nextDots(m_loading->text(), m_dotsBaseLength));
}

// Does nothing harmful without a running timer, as deleting null has no effect, so callers stop
// both animations without asking which one runs.
void hcFileDetailDialog::stop_animation()
{
    delete m_animationTimer;
    m_animationTimer = nullptr;
    m_loading->hide();
}

// Replaces the navigation row's dots, so that only one of the two animations is visible.
void hcFileDetailDialog::start_initial_animation()
{
    delete m_animationTimer;
    m_animationTimer = nullptr;
    m_loading->hide();
    startDotsTimer(m_initialAnimationTimer, &hcFileDetailDialog::initial_animation_slot);
    m_preview->setText(QStringLiteral(" "));
    m_initialDotsBaseLength = 1;
}

void hcFileDetailDialog::initial_animation_slot()
{
    m_preview->setText(nextDots(m_preview->text(), m_initialDotsBaseLength));
}

void hcFileDetailDialog::stop_initial_animation()
{
    delete m_initialAnimationTimer;
    m_initialAnimationTimer = nullptr;
}

// Hides QWidget::close, so the unqualified calls in this class land here. The flag makes
// closedByUser go out once however many ways of closing coincide. Deletion is deferred because the
// call usually comes from a click on a child button, which must survive its own signal.
void hcFileDetailDialog::close(bool andDelete)
{
    if (m_closed)
        return;
    m_closed = true;
    hide();
    emit closedByUser();
    if (andDelete)
        deleteLater();
}

// The row counts within the proxy below the table's root, so it is mapped back to the source model
// before it leaves the dialog.
void hcFileDetailDialog::downloadClicked(int row)
{
    if (!m_current.isValid())
        return;
    const QModelIndex root = m_table->rootIndex();
    const QModelIndex revision = m_proxy->mapToSource(m_proxy->index(row, 0, root));
    // Accepts only a revision of the current file; a row out of range maps to an invalid index and
    // ends here as well.
    if (!revision.isValid() || revision.parent() != QModelIndex(m_current).sibling(m_current.row(), 0))
        return;
    // The object is still alive for the emit, since close only schedules the deletion, and the
    // index belongs to the tree's model.
    close();
    emit startDownloading(revision);
}

// Sharing applies to the file as a whole, so the row of the clicked revision plays no part.
void hcFileDetailDialog::shareClicked(int)
{
    if (!m_current.isValid() || !m_item)
        return;
    if (m_item->isShared())
        emit stopSharing(m_current, m_item);
    else
        emit startSharing(m_current, m_item);
    close();
}

void hcFileDetailDialog::on_pushButton_clicked()
{
    close();
}

void hcFileDetailDialog::doubleClickedImage()
{
    if (!m_current.isValid() || !m_item)
        return;
    // Has no parent and deletes itself when closed, so no pointer to it is kept.
    auto *viewer = new HFullScreenImageViewer(m_current, m_model, m_item, nullptr);
    connect(viewer, &HFullScreenImageViewer::closedByUser, this, &hcFileDetailDialog::fullscreenclosedbyuser);
    // Done before showing, because changing the flags of a visible window hides it.
    viewer->setWindowFlags(viewer->windowFlags() | Qt::BypassWindowManagerHint);
    viewer->showFullScreen();
}

void hcFileDetailDialog::contextMenuRequested(const QPoint &pos)
{
    QMenu menu(this);
    menu.addActions(m_actions);
    menu.exec(pos);
}

// Only logs; the viewer needs no cleanup from here.
void hcFileDetailDialog::fullscreenclosedbyuser()
{
    log().debug(QStringLiteral("fullscreen closed by user"));
}
