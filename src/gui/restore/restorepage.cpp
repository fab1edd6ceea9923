#include "restorepage.h"

#include "cancellable.h"
#include "deletedrowdelegate.h"
#include "downloadwizard.h"
#include "hcfiledetaildialog.h"
#include "hcmodelfilterproxy.h"
#include "hcsettings.h"
#include "logger.h"
#include "placeonscreen.h"
#include "searchresultparser.h"
#include "stub.h"
#include "timecolumn.h"
#include "treeitem.h"
#include "treemodel.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("RESTORE"));
}

constexpr int kPage = 100;

} // namespace

RestorePage::RestorePage(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access, QWidget *parent)
    : QWidget(parent)
    , m_api(std::move(api))
    , m_access(access)
    , m_chooseFolder([this]() {
        return QFileDialog::getExistingDirectory(this, tr("Restore to folder"), QDir::homePath());
    })
{
    qRegisterMetaType<HCFolder>("HCFolder");
    qRegisterMetaType<RevisionDownload>("RevisionDownload");
    setObjectName(QStringLiteral("restorePage"));
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    m_up = new QToolButton(this);
    m_up->setObjectName(QStringLiteral("upButton"));
    m_up->setArrowType(Qt::LeftArrow);
    m_up->setToolTip(tr("Back"));
    m_location = new QLabel(this);
    m_location->setObjectName(QStringLiteral("locationLabel"));
    m_location->setStyleSheet(QStringLiteral("font-size: 15px; font-weight: bold; color: #202830;"));
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("searchBox"));
    m_search->setPlaceholderText(tr("Search your files"));
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(240);
    m_reload = new QPushButton(tr("Reload"), this);
    m_reload->setObjectName(QStringLiteral("reloadButton"));
    m_restoreWizard = new QPushButton(tr("Restore..."), this);
    m_restoreWizard->setObjectName(QStringLiteral("restoreWizardButton"));
    m_restoreWizard->setToolTip(tr("Restore folders and files into a folder of your choice"));
    m_restoreWizard->setEnabled(false);
    bar->addWidget(m_up);
    bar->addWidget(m_location, 1);
    bar->addWidget(m_search);
    bar->addWidget(m_restoreWizard);
    bar->addWidget(m_reload);
    layout->addLayout(bar);
    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("restoreTable"));
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->setIconSize(QSize(24, 24));
    m_table->setItemDelegate(new DeletedRowDelegate(m_table));
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(30);
    m_table->horizontalHeader()->setHighlightSections(false);
    m_table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(m_table, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    // A restore's result names files, a folder and a reason: it wraps rather than being cut.
    m_status->setWordWrap(true);
    layout->addWidget(m_status);

    connect(m_up, &QToolButton::clicked, this, [this]() { showNode(m_shown.parent()); });
    connect(m_reload, &QPushButton::clicked, this, &RestorePage::reload);
    connect(m_restoreWizard, &QPushButton::clicked, this, &RestorePage::openDownloadWizard);
    // A first sign-in names the account after the window was made.
    connect(HCSettings::instance(), &HCSettings::userInfoChanged, this, [this](const QString &user) {
        if (m_started && user.compare(m_listedUser, Qt::CaseInsensitive) != 0)
            reload();
    });
    connect(HCSettings::instance(), &HCSettings::startupModeChanged, this,
        [this](StartupMode mode) { startupReached(mode); });
    connect(m_search, &QLineEdit::returnPressed, this, [this]() { search(m_search->text().trimmed()); });
    connect(m_table, &QTableView::doubleClicked, this, [this](const QModelIndex &index) {
        activate(m_proxy ? m_proxy->mapToSource(index) : QModelIndex());
    });
    updateHeader();
}

RestorePage::~RestorePage()
{
    for (Pending &p : m_pending) {
        if (p.call && !p.call->isSpent())
            p.call->cancel();
    }
    // The search threads end with their parsers; wait so none outlives the page.
    for (const QPointer<QThread> &thread : qAsConst(m_threads)) {
        if (thread) {
            thread->quit();
            thread->wait(5000);
        }
    }
    delete m_model;
}

hcFileDetailDialog *RestorePage::detailDialog() const
{
    return m_overlay.data();
}

void RestorePage::start()
{
    m_started = true;
    listAccount();
}

void RestorePage::startupReached(int mode)
{
    // The account was read and holds this computer: list again what was
    // listed before that, unless it is already all there.
    if (mode != StartupDone || !m_started || listsThisComputer())
        return;
    log().info(QStringLiteral("Listing the account again now that it is ready"));
    reload();
}

bool RestorePage::listsThisComputer() const
{
    if (!m_model)
        return false;
    const QString device = HCSettings::instance()->devName();
    if (device.isEmpty())
        return true;
    const treeItem *root = m_model->rootItem();
    for (int i = 0; root && i < root->childCount(); ++i) {
        const treeItem *node = root->child(i);
        if (node && node->isDevice() && node->name().compare(device, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void RestorePage::listAccount()
{
    m_listedUser = HCSettings::instance()->uname();
    if (m_listedUser.isEmpty()) {
        setStatus(tr("Not signed in"), false);
        return;
    }
    setStatus(tr("Loading..."), false);
    request(m_listedUser, nullptr, true);
}

void RestorePage::reload()
{
    m_started = true;
    ++m_generation;
    for (Pending &p : m_pending) {
        if (p.call && !p.call->isSpent())
            p.call->cancel();
    }
    m_pending.clear();
    m_moreInFlight.clear();
    m_exhausted.clear();
    m_navigateTo.clear();
    // The details show items of the model about to go: closed as by the user, then gone.
    if (m_overlay) {
        m_overlay->on_pushButton_clicked();
        delete m_overlay.data();
    }
    // The wizard ticks rows of the model about to go.
    if (m_wizard && m_wizard->isVisible())
        m_wizard->reject();
    m_restoreWizard->setEnabled(false);
    m_shown = QModelIndex();
    m_table->setModel(nullptr);
    delete m_proxy;
    m_proxy = nullptr;
    delete m_model;
    m_model = nullptr;
    m_search->setEnabled(true);
    updateHeader();
    listAccount();
}

void RestorePage::setStatus(const QString &text, bool error)
{
    m_status->setText(text);
    m_status->setStyleSheet(error ? QStringLiteral("color: #b3261e;") : QStringLiteral("color: #5a6470;"));
}

void RestorePage::restoreEnded(RestoreJobResult result)
{
    const RestoreJobResult::Outcome outcome = result.outcome();
    setStatus(
        result.text(), outcome == RestoreJobResult::Failed || outcome == RestoreJobResult::PartlyFailed);
}

void RestorePage::request(const QString &path, treeItem *node, bool navigate)
{
    if (navigate)
        m_navigateTo = path;
    if (m_pending.contains(path))
        return;
    Pending pending;
    pending.node = node;
    QPointer<RestorePage> self(this);
    m_pending.insert(path, pending);
    const int generation = m_generation;
    auto call = m_api->get_and_process(path, [self, path, generation](QByteArray data, Error error) {
        if (self && self->m_generation == generation)
            self->gotBody(path, data, error);
    });
    const auto it = m_pending.find(path);
    if (it != m_pending.end())
        it->call = call;
}

void RestorePage::getFile(const QString &path, const QModelIndex &index)
{
    request(path, m_model ? m_model->itemFromIndex(index) : nullptr, false);
}

void RestorePage::gotBody(const QString &path, const QByteArray &body, const Error &error)
{
    HCFolder failed;
    failed.path = path;
    failed.error = true;
    if (error.code() != Error::NoError) {
        // Signed in during set-up, but the client's start has not taken the
        // sign-in up yet: the account is listed again when it has.
        const HCSettings *settings = HCSettings::instance();
        if (!m_model && path == m_listedUser && !settings->isSetupCompleted()
            && settings->startupMode() != StartupDone) {
            m_pending.remove(path);
            log().info(QStringLiteral("Listing of %1 waits for the sign-in: %2").arg(path, error.message()));
            setStatus(tr("Waiting for the sign-in to finish..."), false);
            return;
        }
        failed.errorString = error.message();
        gotXmlForPath(failed);
        return;
    }
    const auto pending = m_pending.constFind(path);
    treeItem *node = pending == m_pending.constEnd() ? nullptr : pending->node.data();
    if (!m_model || !node) {
        HCFolder folder = HCFolder::fromXml(body);
        folder.path = path;
        gotXmlForPath(folder);
        return;
    }
    // A folder's rows are made as its listing is read.
    m_pending.remove(path);
    if (!m_model->mergeListing(node, path, body, &failed.errorString)) {
        listingFailed(failed);
        return;
    }
    merged(node, path);
}

void RestorePage::listingFailed(const HCFolder &folder)
{
    log().warn(QStringLiteral("Listing of %1 failed: %2").arg(folder.path, folder.errorString));
    setStatus(tr("Could not load %1: %2").arg(folder.path, folder.errorString), true);
}

void RestorePage::gotXmlForPath(HCFolder folder)
{
    const Pending pending = m_pending.take(folder.path);
    if (folder.error) {
        listingFailed(folder);
        return;
    }
    if (!m_model) {
        m_model = new treeModel(m_access, folder);
        m_proxy = new hcModelFilterProxy(hcModelFilterProxy::Browser, this);
        m_proxy->setSourceModel(m_model);
        m_table->setModel(m_proxy);
        connect(m_model, &treeModel::removedSearch, this, [this](const QString &text) {
            m_exhausted.remove(text);
            if (m_search->text().trimmed() == text)
                m_search->clear();
        });
        QHeaderView *header = m_table->horizontalHeader();
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column : { 1, 4, 5, 7, 8, 9 })
            m_table->setColumnHidden(column, true);
        // No title cut off either, however large the font.
        m_table->setColumnWidth(2, qMax(90, header->sectionSizeHint(2)));
        m_table->setColumnWidth(3, qMax(timeColumnWidth(m_table, 150), header->sectionSizeHint(3)));
        m_table->setColumnWidth(6, qMax(80, header->sectionSizeHint(6)));
        setStatus(QString(), false);
        m_restoreWizard->setEnabled(true);
        showNode(QModelIndex());
        return;
    }
    treeItem *node = pending.node.data();
    if (!node)
        return;
    m_model->mergeFolder(node, m_model->indexOfItem(node), folder);
    merged(node, folder.path);
}

void RestorePage::merged(treeItem *node, const QString &path)
{
    setStatus(QString(), false);
    const QModelIndex index = m_model->indexOfItem(node);
    if (node->detailed())
        emit modelRefreshed(index);
    else if (m_navigateTo == path)
        showNode(index);
}

void RestorePage::showNode(const QModelIndex &index)
{
    if (!m_proxy)
        return;
    m_shown = index;
    m_table->setRootIndex(m_proxy->mapFromSource(index));
    m_table->scrollToTop();
    updateHeader();
}

void RestorePage::updateHeader()
{
    treeItem *node = m_model ? m_model->itemFromIndex(m_shown) : nullptr;
    m_up->setEnabled(node != nullptr);
    if (!node)
        m_location->setText(tr("Your devices"));
    else if (node->searchRow())
        m_location->setText(node->displayName());
    else
        m_location->setText(m_model->pathOfIndex(m_shown).section(QLatin1Char('/'), 1));
}

void RestorePage::activate(const QModelIndex &sourceIndex)
{
    treeItem *item = m_model ? m_model->itemFromIndex(sourceIndex) : nullptr;
    if (!item)
        return;
    const QModelIndex index = sourceIndex.sibling(sourceIndex.row(), 0);
    if (item->isDotDot()) {
        showNode(m_shown.parent());
    } else if (item->detailed()) {
        openDetails(index, item);
    } else if (item->loaded()) {
        showNode(index);
    } else {
        setStatus(tr("Loading..."), false);
        request(item->remotePath(), item, true);
    }
}

void RestorePage::openDetails(const QModelIndex &index, treeItem *item)
{
    if (m_overlay)
        return;
    QWidget *host = window();
    const QSize fixed = host->size();
    const QSize minimum = host->minimumSize();
    const QSize maximum = host->maximumSize();
    host->setFixedSize(fixed);
    auto *overlay = new hcFileDetailDialog(m_model, index, item, host->width(), host->height(), host);
    m_overlay = overlay;
    connect(overlay, &hcFileDetailDialog::closedByUser, this, [host, minimum, maximum]() {
        host->setMinimumSize(minimum);
        host->setMaximumSize(maximum);
    });
    connect(overlay, &hcFileDetailDialog::loadRevisions, this, &RestorePage::getFile);
    connect(this, &RestorePage::modelRefreshed, overlay, &hcFileDetailDialog::modelRefreshed);
    connect(overlay, &hcFileDetailDialog::startDownloading, this, &RestorePage::downloadRevision);
    connect(overlay, &hcFileDetailDialog::startSharing, this, &RestorePage::startSharing);
    connect(overlay, &hcFileDetailDialog::stopSharing, this, &RestorePage::stopSharing);
    overlay->move(0, 0);
    overlay->show();
    overlay->raise();
    overlay->setFocus();
}

void RestorePage::downloadRevision(const QModelIndex &revisionIndex)
{
    treeItem *revision = m_model ? m_model->itemFromIndex(revisionIndex) : nullptr;
    treeItem *file = revision ? revision->parentItem() : nullptr;
    if (!revision || !file)
        return;
    const QString folder = m_chooseFolder ? m_chooseFolder() : QString();
    if (folder.isEmpty())
        return;
    RevisionDownload request;
    request.remotePath = file->remotePath();
    request.name = file->name();
    request.revision = revision->revision();
    request.md5 = revision->md5();
    request.size = revision->size();
    request.modified = revision->modified();
    request.targetFolder = folder;
    log().info(QStringLiteral("Restore of %1 revision %2 into %3")
                   .arg(request.remotePath)
                   .arg(request.revision)
                   .arg(folder));
    emit revisionDownloadRequested(request);
    if (!m_sink) {
        log().warn(QStringLiteral("No restore jobs to hand %1 to").arg(request.remotePath));
        setStatus(tr("Could not restore %1: %2").arg(request.name, tr("restore jobs are not available")), true);
        return;
    }
    setStatus(tr("Restoring %1 to %2").arg(request.name, folder), false);
    QPointer<RestorePage> self(this);
    const QString name = request.name;
    m_sink->downloadRevision(request, [self, name](const QString &error) {
        if (self && !error.isEmpty())
            self->setStatus(tr("Could not restore %1: %2").arg(name, error), true);
    });
}

DownloadWizard *RestorePage::downloadWizard() const
{
    return m_wizard && m_wizard->isVisible() ? m_wizard.data() : nullptr;
}

void RestorePage::openDownloadWizard()
{
    if (!m_model)
        return;
    if (m_wizard && m_wizard->isVisible()) {
        m_wizard->raise();
        m_wizard->activateWindow();
        return;
    }
    QPointer<RestorePage> self(this);
    auto *wizard = new DownloadWizard(
        m_model,
        [self](treeItem *node) {
            if (self && node)
                self->request(node->remotePath(), node, false);
        },
        HCSettings::instance()->uname().toLower(), m_dataFolder, this);
    wizard->setWindowFlag(Qt::Window);
    wizard->setWindowModality(Qt::WindowModal);
    m_wizard = wizard;
    connect(wizard, &DownloadWizard::jobPrepared, this, [this](const DownloadJobDescription &job) {
        log().info(QStringLiteral("Restore job %1 of %2 files into %3")
                       .arg(job.name)
                       .arg(job.total.count)
                       .arg(job.path));
        setStatus(tr("Restoring %1 to %2").arg(job.uri, QDir::toNativeSeparators(job.path)), false);
        emit download_job_started(job);
    });
    connect(wizard, &DownloadWizard::jobFailed, this,
        [this](const QString &error) { setStatus(tr("Could not restore: %1").arg(error), true); });
    placeOnScreen(wizard, this);
    wizard->show();
    wizard->raise();
    wizard->activateWindow();
}

void RestorePage::search(const QString &text)
{
    if (text.isEmpty() || !m_model || !m_search->isEnabled())
        return;
    // The search row shown so far goes first.
    for (int row = m_model->rowCount() - 1; row >= 0; --row) {
        treeItem *node = m_model->itemFromIndex(m_model->index(row, 0));
        if (node && node->searchRow())
            m_model->setData(m_model->index(row, 0), int(Qt::Unchecked), Qt::CheckStateRole);
    }
    m_search->setEnabled(false);
    setStatus(tr("Searching..."), false);
    runParser(new searchResultParser(HCSettings::instance()->uname(), text, 0, kPage), false);
}

void RestorePage::runParser(searchResultParser *parser, bool more)
{
    connect(parser, &searchResultParser::completedSearch, this,
        more ? &RestorePage::moreResultsCompleted : &RestorePage::searchCompleted, Qt::QueuedConnection);
    if (more) {
        connect(
            parser, &searchResultParser::completedSearch, this,
            [this, text = parser->searchText()]() { m_moreInFlight.remove(text); }, Qt::QueuedConnection);
    }
    m_threads.removeAll(nullptr);
    m_threads.append(parser->runInOwnThread());
    QMetaObject::invokeMethod(parser, &searchResultParser::startParsing, Qt::QueuedConnection);
}

void RestorePage::searchCompleted(const QList<HCFile> &files, bool ok, const QString &message)
{
    m_search->setEnabled(true);
    if (!m_model)
        return;
    if (!ok) {
        setStatus(QString(), false);
        auto *box = new QMessageBox(
            QMessageBox::Warning, tr("Search"), tr("Searching error..."), QMessageBox::Ok, this);
        box->setObjectName(QStringLiteral("searchErrorBox"));
        box->setDetailedText(message);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
        return;
    }
    const int position = m_model->addSearchResults(files, message);
    const QModelIndex row = m_model->index(position, 0);
    treeItem *node = m_model->itemFromIndex(row);
    if (!node)
        return;
    if (files.size() < kPage)
        m_exhausted.insert(message);
    connect(node, &treeItem::searchMorePlease, this, [this, node]() { requestMore(node); });
    m_model->updateIndex(row);
    setStatus(QString(), false);
    showNode(row);
}

void RestorePage::requestMore(treeItem *row)
{
    const QString text = row->searchText();
    if (m_moreInFlight.contains(text) || m_exhausted.contains(text))
        return;
    m_moreInFlight.insert(text);
    runParser(
        new searchResultParser(HCSettings::instance()->uname(), text, row->childCount(), kPage, row), true);
}

void RestorePage::moreResultsCompleted(const QList<HCFile> &files, bool ok, const QString &message)
{
    // A page that came through carries its search text as its message.
    const QString text = message;
    if (!ok || !m_model)
        return;
    treeItem *row = nullptr;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        treeItem *node = m_model->itemFromIndex(m_model->index(i, 0));
        if (node && node->searchRow() && node->searchText() == text)
            row = node;
    }
    if (!row)
        return;
    if (m_model->appendSearchResults(row, files) == 0 || files.size() < kPage)
        m_exhausted.insert(text);
    updateHeader();
}
