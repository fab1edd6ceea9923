/*
 * Leads the user from ticking items through choosing a target folder to a summary, and prepares
 * the restore job meanwhile. Entering the summary page hands the selection to an HDownloadParser
 * on a thread of its own, whose signals fill in the progress, the job, warnings and failures. done
 * sends the user's one answer back through closedByUser, and the parser's commit signals then lead
 * to jobPrepared or jobFailed. A discard flag shared with the parser's side also covers a cancel
 * that comes before the job is known. The wizard stays alive behind its closed window until the
 * parser is destroyed.
 */
#include "downloadwizard.h"

#include "changelog/hdownloadparser.h"
#include "downloadselectionmodel.h"
#include "logger.h"
#include "sizeutils.h"
#include "timecolumn.h"
#include "treemodel.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWizardPage>

namespace {

const hlog::Logger &log()
{
    return hlog::logger(QStringLiteral("RESTORE"));
}

} // namespace

// Keeps the user on the page until something is chosen. The model is asked afresh, so a deleted
// item that is ticked but hidden again does not count. The wizard's constructor emits
// completeChanged for the page whenever the selection changes.
class DownloadSelectionPage : public QWizardPage
{
public:
    explicit DownloadSelectionPage(DownloadSelectionModel *selection)
        : m_selection(selection)
    {
    }
    bool isComplete() const override { return !m_selection->selection().isEmpty(); }

private:
    DownloadSelectionModel *m_selection;
};

class DownloadTargetPage : public QWizardPage
{
public:
    explicit DownloadTargetPage(DownloadWizard *wizard)
        : m_wizard(wizard)
    {
    }
    // Only tests for blank text, because it runs on every edit; the checks that touch the disk
    // wait for validatePage.
    bool isComplete() const override { return !m_wizard->m_target->text().trimmed().isEmpty(); }
    // Runs when the user moves on, and creates the folder if it is missing. Returning false keeps
    // the page open with the reason shown.
    bool validatePage() override
    {
        const QString path = m_wizard->m_target->text().trimmed();
        QString problem;
        // Must come before mkpath, which would create a relative path below the program's current
        // directory.
        if (!QDir::isAbsolutePath(path))
            problem = DownloadWizard::tr("Choose a complete folder path.");
        else if (!QDir().mkpath(path) || !QFileInfo(path).isDir())
            problem
                = DownloadWizard::tr("The folder %1 cannot be created.").arg(QDir::toNativeSeparators(path));
        else if (!QFileInfo(path).isWritable())
            problem = DownloadWizard::tr("The folder %1 cannot be written to.")
                          .arg(QDir::toNativeSeparators(path));
        // Also run when there is no problem, so that a message from an earlier attempt is cleared
        // and hidden.
        m_wizard->m_targetError->setText(problem);
        m_wizard->m_targetError->setVisible(!problem.isEmpty());
        return problem.isEmpty();
    }

private:
    DownloadWizard *m_wizard;
};

class DownloadSummaryPage : public QWizardPage
{
public:
    explicit DownloadSummaryPage(DownloadWizard *wizard)
        : m_wizard(wizard)
    {
    }
    // QWizard calls this on entering the page, which is what starts the preparation. jobReady then
    // decides whether the wizard can be finished, and is asked again whenever showJob or
    // showFailure emits completeChanged.
    void initializePage() override { m_wizard->hcDownloadWizardContinue(); }
    bool isComplete() const override { return m_wizard->jobReady(); }

private:
    DownloadWizard *m_wizard;
};

DownloadWizard::DownloadWizard(
    treeModel *model, Loader loader, QString userName, QString dataFolder, QWidget *parent)
    : QWizard(parent)
    , m_model(model)
    , m_userName(std::move(userName))
    , m_dataFolder(std::move(dataFolder))
    , m_chooseFolder([this](const QString &start) {
        return QFileDialog::getExistingDirectory(this, tr("Restore to folder"), start);
    })
{
    // The parser's signals cross threads, and a queued connection needs argument types that Qt's
    // meta-type system knows.
    DownloadJobDescription::registerMetaTypes();
    setObjectName(QStringLiteral("downloadWizard"));
    setWindowTitle(tr("Restore files"));
    setWizardStyle(QWizard::ClassicStyle);
    // The parser works on the selection and target it was given at the start, so the user must not
    // go back and change them afterwards.
    setOption(QWizard::NoBackButtonOnLastPage);
    // The commit button stands in for Next on the target page, which is marked as a commit page
    // below.
    setButtonText(QWizard::CommitButton, tr("Continue"));
    setButtonText(QWizard::FinishButton, tr("Restore"));
    resize(720, 520);

    m_selection = new DownloadSelectionModel(model, std::move(loader), this);
    auto *choose = new DownloadSelectionPage(m_selection);
    choose->setObjectName(QStringLiteral("selectionPage"));
    choose->setTitle(tr("Choose what to restore"));
    choose->setSubTitle(tr("Tick the folders and files to restore. A ticked folder is restored with "
                           "everything in it."));
    auto *chooseLayout = new QVBoxLayout(choose);
    m_tree = new QTreeView(choose);
    m_tree->setObjectName(QStringLiteral("selectionTree"));
    m_tree->setModel(m_selection);
    m_tree->setUniformRowHeights(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_tree->header()->setStretchLastSection(false);
    // These are the proxy's column numbers: 1 is the size and 2 the time of the last change.
    m_tree->setColumnWidth(1, 90);
    m_tree->setColumnWidth(2, timeColumnWidth(m_tree, 150));
    chooseLayout->addWidget(m_tree, 1);
    m_includeDeleted = new QCheckBox(tr("Include deleted files"), choose);
    m_includeDeleted->setObjectName(QStringLiteral("includeDeletedBox"));
    chooseLayout->addWidget(m_includeDeleted);
    m_selectionInfo = new QLabel(choose);
    m_selectionInfo->setObjectName(QStringLiteral("selectionInfo"));
    chooseLayout->addWidget(m_selectionInfo);
    setPage(SelectionPageId, choose);

    auto *where = new DownloadTargetPage(this);
    where->setObjectName(QStringLiteral("targetPage"));
    where->setTitle(tr("Where to restore"));
    where->setSubTitle(tr("The restored folders and files are put into this folder."));
    where->setCommitPage(true);
    auto *whereLayout = new QVBoxLayout(where);
    auto *row = new QHBoxLayout;
    m_target = new QLineEdit(where);
    m_target->setObjectName(QStringLiteral("targetEdit"));
    m_target->setPlaceholderText(tr("Folder to restore into"));
    m_browse = new QPushButton(tr("Browse..."), where);
    m_browse->setObjectName(QStringLiteral("browseButton"));
    row->addWidget(m_target, 1);
    row->addWidget(m_browse);
    whereLayout->addLayout(row);
    m_targetError = new QLabel(where);
    m_targetError->setObjectName(QStringLiteral("targetError"));
    m_targetError->setStyleSheet(QStringLiteral("color: #b3261e;"));
    m_targetError->setWordWrap(true);
    m_targetError->hide();
    whereLayout->addWidget(m_targetError);
    whereLayout->addStretch(1);
    setPage(TargetPageId, where);

    auto *summary = new DownloadSummaryPage(this);
    summary->setObjectName(QStringLiteral("summaryPage"));
    summary->setTitle(tr("Summary"));
    auto *summaryLayout = new QVBoxLayout(summary);
    m_summary = new QLabel(summary);
    m_summary->setObjectName(QStringLiteral("summaryLabel"));
    m_summary->setWordWrap(true);
    // The text holds folder and file names; a name with something like "<b>" in it must not be
    // read as rich text.
    m_summary->setTextFormat(Qt::PlainText);
    summaryLayout->addWidget(m_summary);
    m_warning = new QLabel(summary);
    m_warning->setObjectName(QStringLiteral("warningLabel"));
    m_warning->setWordWrap(true);
    m_warning->hide();
    summaryLayout->addWidget(m_warning);
    m_failure = new QLabel(summary);
    m_failure->setObjectName(QStringLiteral("failureLabel"));
    m_failure->setWordWrap(true);
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->setStyleSheet(QStringLiteral("color: #b3261e;"));
    m_failure->hide();
    summaryLayout->addWidget(m_failure);
    summaryLayout->addStretch(1);
    setPage(SummaryPageId, summary);

    // Lists a folder when it is first opened. Once its item is loaded, canFetchMore is false and
    // opening it again asks for nothing.
    connect(m_tree, &QTreeView::expanded, this, [this](const QModelIndex &index) {
        if (m_selection->canFetchMore(index))
            m_selection->fetchMore(index);
    });
    connect(m_includeDeleted, &QCheckBox::toggled, m_selection, &DownloadSelectionModel::setShowDeleted);
    // Both a tick and the deleted box end up here, so the counts and the page's Next button follow
    // the same selection.
    connect(m_selection, &DownloadSelectionModel::selectionChanged, this, [this, choose] {
        const DownloadSelectionModel::Selection chosen = m_selection->selection();
        m_selectionInfo->setText(chosen.isEmpty()
                ? QString()
                : tr("%1 folders and %2 files chosen").arg(chosen.folders.size()).arg(chosen.files.size()));
        emit choose->completeChanged();
    });
    connect(m_target, &QLineEdit::textChanged, where, &QWizardPage::completeChanged);
    connect(m_browse, &QPushButton::clicked, this, &DownloadWizard::chooseTarget);
}

DownloadWizard::~DownloadWizard()
{
    // Closed without an answer (the window went away): the job is not kept.
    if (m_parser && !m_answered) {
        // Set before the call is posted: the parser may reach startedQueue first, and the handler
        // there looks at this flag.
        m_discard->store(true);
        // Queued because the parser lives in another thread. With the parser as context, Qt drops
        // the call if the parser is destroyed before it runs.
        QMetaObject::invokeMethod(
            m_parser.data(), [parser = m_parser.data()] { parser->stoprightnow(false); },
            Qt::QueuedConnection);
    }
}

void DownloadWizard::chooseTarget()
{
    // The dialog opens at the typed folder if that exists, else at the home folder. An empty
    // answer, as from a cancelled dialog, leaves the typed text alone.
    const QString current = m_target->text().trimmed();
    const QString start = !current.isEmpty() && QFileInfo(current).isDir() ? current : QDir::homePath();
    const QString chosen = m_chooseFolder ? m_chooseFolder(start) : QString();
    if (!chosen.isEmpty())
        m_target->setText(QDir::toNativeSeparators(chosen));
}

void DownloadWizard::hcDownloadWizardContinue()
{
    // One preparation at a time: entering the page again while the parser exists must not start a
    // second one.
    if (m_parser)
        return;
    const DownloadSelectionModel::Selection chosen = m_selection->selection();
    // On Windows "C:\Data\old\..\new\" becomes "C:/Data/new", the form that Qt's paths use.
    const QString target = QDir::cleanPath(QDir::fromNativeSeparators(m_target->text().trimmed()));
    m_ready = false;
    // Kept for sourcesText, which needs the choices only when the job arrives.
    m_sources = chosen.sources;
    m_withDeleted = m_includeDeleted->isChecked();
    m_summary->setText(tr("Looking for the files to restore..."));

    // The service's address comes from the program's own configuration.
    auto *parser = new HDownload::HDownloadParser(m_userName, QString(), m_dataFolder);
    // Concerns ticked folders only; a deleted file ticked by itself carries its own deleted mark
    // in the file list.
    parser->setIncludeDeletedPaths(m_includeDeleted->isChecked() ? chosen.folders : QStringList());
    for (const QString &folder : chosen.folders)
        parser->addFolder(folder);
    parser->setFiles(chosen.files);
    parser->setTargetFolder(target);
    log().info(QStringLiteral("Preparing a restore of %1 folders and %2 files into %3")
                   .arg(chosen.folders.size())
                   .arg(chosen.files.size())
                   .arg(target));

    // Has no parent, so that destroying the wizard cannot destroy a thread that is still running.
    // It is deleted through its finished signal instead.
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("restore preparation"));
    // The setters above are called directly and so must come before the move. From here on the
    // parser is reached through signals and queued calls. An object with a parent could not be
    // moved.
    parser->moveToThread(thread);
    m_parser = parser;
    connect(parser, QOverload<qlonglong, qlonglong>::of(&HDownload::HDownloadParser::parseProgress), this,
        &DownloadWizard::showProgress);
    connect(parser, &HDownload::HDownloadParser::startedQueue, this, &DownloadWizard::showJob);
    connect(parser, &HDownload::HDownloadParser::parseWarning, this,
        [this](const HDownload::EncounteredError &err) {
            showWarning(err.replacements, err.skippedFiles, err.skippedBytes);
        });
    // Runs in the parser's thread, with the signal's value as the answer: true keeps the job,
    // false gives it up.
    connect(this, &DownloadWizard::closedByUser, parser, &HDownload::HDownloadParser::stoprightnow);
    // A cancel while the change logs were read only ended the requests; the
    // job is thrown away once it is known.
    const std::shared_ptr<std::atomic<bool>> discard = m_discard;
    // The direct connection runs inside the emit itself, without waiting for an event loop. Parser
    // and flag are captured, not the wizard, so this still works after the wizard is gone; the
    // shared pointer keeps the flag alive.
    connect(
        parser, &HDownload::HDownloadParser::startedQueue, parser,
        [parser, discard] {
            if (discard->load())
                parser->stoprightnow(false);
        },
        Qt::DirectConnection);
    // Only remembers the message. The committed slot tells failure from success by it, so this
    // signal has to arrive before committed.
    connect(parser, &HDownload::HDownloadParser::commitFailed, this,
        [this](const Error &err) { m_commitError = err.message(); });
    connect(parser, &HDownload::HDownloadParser::committed, this, &DownloadWizard::committed);
    connect(parser, &HDownload::HDownloadParser::folderFailed, this,
        [this](const QString &folder, const Error &err) { showFailure(folder, err.message()); });
    // The end of the parser ends everything else: its destruction stops the thread's event loop,
    // and the finished thread deletes itself.
    connect(parser, &QObject::destroyed, thread, &QThread::quit);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // The wizard outlives its window until the job is kept or thrown away.
    connect(parser, &QObject::destroyed, this, [this] {
        if (!isVisible())
            deleteLater();
    });
    thread->start();
    // Queued, so the loading runs in the new thread once its event loop is up and the window stays
    // responsive.
    QMetaObject::invokeMethod(parser, &HDownload::HDownloadParser::startLoading, Qt::QueuedConnection);
}

void DownloadWizard::showProgress(qlonglong files, qlonglong bytes)
{
    // Progress that arrives after the job must not overwrite the summary of it.
    if (!m_ready)
        m_summary->setText(
            tr("Looking for the files to restore... %1 files (%2) found").arg(files).arg(formatBytes(bytes)));
}

void DownloadWizard::showJob(const DownloadJobDescription &job)
{
    // Kept because done names the job in its log entry.
    m_job = job;
    m_ready = true;
    if (job.total.count <= 0) {
        m_summary->setText(tr("The selection holds no files to restore."));
    } else {
        // The source is what was chosen: the job's own description names
        // only the first folder read, or the folder of the first file.
        m_summary->setText(tr("%1 files (%2) will be restored to %3.")
                               .arg(job.total.count)
                               .arg(formatBytes(job.total.bytes), QDir::toNativeSeparators(job.path))
            + QLatin1Char('\n') + sourcesText());
    }
    // Makes the wizard ask jobReady again, on which the Restore button depends.
    if (QWizardPage *summary = page(SummaryPageId))
        emit summary->completeChanged();
}

QString DownloadWizard::sourcesText() const
{
    // A long selection is cut short; the job holds all of it.
    constexpr int kShown = 8;
    QStringList lines { tr("From:") };
    bool folders = false;
    for (int i = 0; i < m_sources.size(); ++i) {
        const DownloadSelectionModel::Source &source = m_sources.at(i);
        // Noted for every source, even those not listed, because the closing line depends on it.
        // That is why the loop goes on after the cut instead of breaking off.
        folders = folders || source.folder;
        // With ten sources, 0 to 7 are listed, number 8 adds "and 2 more" and number 9 adds
        // nothing. Exactly eight are listed in full without such a line.
        if (i == kShown) {
            lines << tr("    and %1 more").arg(m_sources.size() - kShown);
            continue;
        }
        if (i > kShown)
            continue;
        // The slash at the end tells a folder from a file.
        const QString path = source.folder ? source.path + QLatin1Char('/') : source.path;
        lines << QStringLiteral("    ") + (source.deleted ? tr("%1 (deleted)").arg(path) : path);
    }
    if (folders)
        lines << (m_withDeleted ? tr("Files deleted from these folders are restored too.")
                                : tr("Files deleted from these folders are left out."));
    return lines.join(QLatin1Char('\n'));
}

// Each call replaces the text of the one before, and a call with nothing to report hides the
// label.
void DownloadWizard::showWarning(int replacements, int skippedFiles, qint64 skippedBytes)
{
    QStringList lines;
    if (replacements > 0)
        lines << tr("%1 characters that Windows does not allow in file names will be restored as \"_\".")
                     .arg(replacements);
    if (skippedFiles > 0)
        lines << tr("%1 files (%2) whose names cannot be used on this computer are left out.")
                     .arg(skippedFiles)
                     .arg(formatBytes(skippedBytes));
    m_warning->setText(lines.join(QLatin1Char('\n')));
    m_warning->setVisible(!lines.isEmpty());
}

void DownloadWizard::showFailure(const QString &folder, const QString &error)
{
    // Failures add up, so the label is rebuilt from the whole list each time a further folder
    // fails.
    m_failures.append(tr("%1 could not be read: %2").arg(folder, error));
    m_failure->setText(tr("Not all of the selection could be looked up, so nothing is restored yet. "
                          "Cancel and try again later.")
        + QLatin1Char('\n') + m_failures.join(QLatin1Char('\n')));
    m_failure->show();
    if (QWizardPage *summary = page(SummaryPageId))
        emit summary->completeChanged();
}

void DownloadWizard::done(int result)
{
    // Accepting is not enough: without a ready job the answer counts as a cancel.
    const bool commit = result == QDialog::Accepted && jobReady();
    // Gives the answer once at most. m_answered also keeps the destructor from discarding a job
    // that was kept here.
    if (m_parser && !m_answered) {
        m_answered = true;
        // Set before the signal, whose queued delivery may come only after the job is already
        // known.
        if (!commit)
            m_discard->store(true);
        log().info(commit ? QStringLiteral("Restore job %1 kept").arg(m_job.name)
                          : QStringLiteral("Restore preparation cancelled"));
        emit closedByUser(commit);
    }
    // Hides the window, which the handler for the parser's destruction checks before it deletes
    // the wizard.
    QWizard::done(result);
    // With no parser, never started or already destroyed, no later signal would delete the wizard,
    // so it is done here.
    if (!m_parser)
        deleteLater();
}

// Also reached after a failed commit, which the message saved from commitFailed reveals. Either
// way the owner hears exactly one of jobFailed and jobPrepared per call.
void DownloadWizard::committed(const DownloadJobDescription &job)
{
    if (!m_commitError.isEmpty()) {
        log().warn(QStringLiteral("Restore job %1 not written: %2").arg(job.name, m_commitError));
        emit jobFailed(m_commitError);
        return;
    }
    emit jobPrepared(job);
}
