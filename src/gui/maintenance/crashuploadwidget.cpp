/*
 * Walks the user through sending a crash report and shows how much is still to go. The flags
 * m_showQueryStage, m_uploading and m_done form the state, and the left button reads them to
 * decide what a click means. The widget sends nothing itself: it emits start_uploading and is then
 * fed by file_started, file_progress, file_completed and report_finished. File calls are matched
 * by the id that file_started ties to a path, so that call has to come first for each file.
 */
#include "crashuploadwidget.h"

#include "sizeutils.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Files and bytes: "1 file ( 3 KB )", "3 files ( 1.50 MB )".
QString countText(int files, qint64 bytes)
{
    // arg() replaces the lowest-numbered marker present, so one call fills the %2 of the singular
    // text, which has no %1.
    return files == 1 ? CrashUploadWidget::tr("1 file ( %2 )").arg(formatBytes(bytes))
                      : CrashUploadWidget::tr("%1 files ( %2 )").arg(files).arg(formatBytes(bytes));
}

QWidget *box(const QString &name, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(name);
    return widget;
}

} // namespace

CrashUploadWidget::CrashUploadWidget(
    bool showQueryStage, const Crashreporter::FullReport &report, const QString &productName, QWidget *parent)
    : QWidget(parent)
    , m_productName(productName)
    , m_showQueryStage(showQueryStage)
    , m_report(report)
{
    // Has to run first, as the calls below write to the labels and buttons it makes.
    buildForm();
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(tr("Send application logs"));
    // Hidden by itself, the bar stays away even when show_upload_page shows the box around it.
    m_progressBar->hide();
    // The sizes from the report hold until file_started brings its own. The path is the key, so an
    // item listed twice counts once.
    for (const Crashreporter::CacheItem &item : report.items) {
        auto progress = std::make_shared<FileProgress>();
        progress->total = item.size;
        progress->item = item;
        m_files.insert(item.path, progress);
    }
    update_progress_label();
    if (m_showQueryStage)
        show_query_page();
    else
        show_upload_page();
    m_closeTimer.setSingleShot(true);
    connect(&m_closeTimer, &QTimer::timeout, this, &CrashUploadWidget::timeout_end);
}

CrashUploadWidget::~CrashUploadWidget() = default;

// Stacks title, progress area and buttons in one column. Only the inner progress box is shown and
// hidden by the pages; its outer widget stays in the layout.
void CrashUploadWidget::buildForm()
{
    setObjectName(QStringLiteral("CrashUploadWidget"));
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout"));
    outer->setSpacing(50);
    outer->setContentsMargins(0, 0, 0, 0);
    // The dialog takes the size its texts need, and follows them when a page changes them.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    QWidget *widget = box(QStringLiteral("widget"), this);
    widget->setMinimumSize(500, 200);
    outer->addWidget(widget);
    auto *column = new QVBoxLayout(widget);
    column->setObjectName(QStringLiteral("verticalLayout_4"));
    column->setSpacing(0);
    column->setContentsMargins(0, 0, 0, 0);

    QWidget *titleWidget = box(QStringLiteral("title_widget"), widget);
    auto *titleLayout = new QVBoxLayout(titleWidget);
    titleLayout->setObjectName(QStringLiteral("verticalLayout_7"));
    titleLayout->setContentsMargins(9, 35, 9, 9);
    m_title = new QLabel(titleWidget);
    m_title->setObjectName(QStringLiteral("title_label"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    titleLayout->addWidget(m_title);
    column->addWidget(titleWidget);

    QWidget *progressWidget = box(QStringLiteral("progress_widget"), widget);
    auto *progressLayout = new QVBoxLayout(progressWidget);
    progressLayout->setObjectName(QStringLiteral("verticalLayout_5"));
    progressLayout->setSpacing(0);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    m_progressInner = box(QStringLiteral("progress_widget_inner"), progressWidget);
    auto *innerLayout = new QVBoxLayout(m_progressInner);
    innerLayout->setObjectName(QStringLiteral("verticalLayout_6"));
    innerLayout->setSpacing(0);
    innerLayout->setContentsMargins(0, 0, 0, 0);
    QWidget *labelRow = box(QStringLiteral("w_4"), m_progressInner);
    auto *labelLayout = new QHBoxLayout(labelRow);
    labelLayout->setObjectName(QStringLiteral("horizontalLayout_4"));
    m_progressLabel = new QLabel(labelRow);
    m_progressLabel->setObjectName(QStringLiteral("progresLabel"));
    labelLayout->addStretch();
    labelLayout->addWidget(m_progressLabel);
    labelLayout->addStretch();
    innerLayout->addWidget(labelRow);
    QWidget *barRow = box(QStringLiteral("w_3"), m_progressInner);
    auto *barLayout = new QHBoxLayout(barRow);
    barLayout->setObjectName(QStringLiteral("horizontalLayout_3"));
    m_progressBar = new QProgressBar(barRow);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    barLayout->addStretch();
    barLayout->addWidget(m_progressBar);
    barLayout->addStretch();
    innerLayout->addWidget(barRow);
    progressLayout->addWidget(m_progressInner);
    column->addWidget(progressWidget);

    QWidget *buttons = box(QStringLiteral("second_page_buttonwidget"), widget);
    auto *buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setObjectName(QStringLiteral("horizontalLayout_2"));
    buttonLayout->setSpacing(5);
    buttonLayout->setContentsMargins(5, 5, 5, 5);
    buttonLayout->addStretch();
    m_doButton = new QPushButton(buttons);
    m_doButton->setObjectName(QStringLiteral("dobutton"));
    m_cancelButton = new QPushButton(buttons);
    m_cancelButton->setObjectName(QStringLiteral("cancelbutton"));
    buttonLayout->addWidget(m_doButton);
    buttonLayout->addWidget(m_cancelButton);
    buttonLayout->addSpacing(10);
    column->addWidget(buttons);

    // Connected by hand. The object names also match the slot names, so adding connectSlotsByName
    // would run each slot twice per click.
    connect(m_doButton, &QPushButton::clicked, this, &CrashUploadWidget::on_dobutton_clicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &CrashUploadWidget::on_cancelbutton_clicked);
}

void CrashUploadWidget::show_query_page()
{
    m_progressInner->hide();
    m_title->setText(tr("%1 has detected a crash. Do you want to send a crash report to the developers?")
                         .arg(m_productName));
    m_doButton->setText(tr("Send"));
    m_cancelButton->setText(tr("Cancel"));
}

void CrashUploadWidget::show_upload_page()
{
    m_progressInner->show();
    // Set before the title, which quotes the button's text.
    m_doButton->setText(tr("Upload"));
    m_title->setText(tr("Send application logs and debug information to %1\n\nPress '%2' to send")
                         .arg(m_productName, m_doButton->text()));
    m_cancelButton->setText(tr("Cancel"));
}

// One button with four meanings, tested in this order: leave the question, close a finished run,
// hide a running one, start the upload. With the query stage on, the first click only turns the
// page and the second starts the upload.
void CrashUploadWidget::on_dobutton_clicked()
{
    // Keeps the five-second timer from reporting a second close after this one.
    m_closeTimer.stop();
    if (m_showQueryStage) {
        m_showQueryStage = false;
        show_upload_page();
    } else if (m_uploading && m_done) {
        hide();
        emit closed_by_user(false);
    } else if (m_uploading) {
        // No signal here: the upload goes on, and a failure shows the dialog again.
        hide();
    } else {
        // State and texts are in place before the signal, because a receiver may answer at once
        // and report_finished ignores a run not marked as uploading.
        m_uploading = true;
        m_title->setText(tr("We are currently uploading the files relevant to this crash. You can close this "
                            "dialog without aborting the uploads"));
        m_doButton->setText(tr("Hide"));
        m_cancelButton->setText(tr("Abort"));
        emit start_uploading(m_report);
    }
}

void CrashUploadWidget::on_cancelbutton_clicked()
{
    hide();
    emit closed_by_user(true);
}

void CrashUploadWidget::closeEvent(QCloseEvent *event)
{
    // The event is refused so that Qt does not close the widget; it is only hidden, and its owner
    // deletes it. Closing this way counts as no abort.
    event->ignore();
    hide();
    emit closed_by_user(false);
}

void CrashUploadWidget::timeout_end()
{
    hide();
    emit closed_by_user(false);
}

void CrashUploadWidget::file_started(int id, qint64 size, const QString &path)
{
    const auto found = m_files.find(path);
    if (found == m_files.end())
        return; // the session record is not one of the listed files
    // Later calls name the file by id only. The size given here replaces the one from the report.
    m_started.insert(id, path);
    (*found)->id = id;
    (*found)->total = size;
    update_progress_label();
}

void CrashUploadWidget::file_progress(int id, qint64 completed, qint64 total)
{
    Q_UNUSED(total)
    const auto started = m_started.constFind(id);
    if (started == m_started.constEnd())
        return;
    const std::shared_ptr<FileProgress> &file = m_files[*started];
    // A lower count than before is dropped, so the bytes left do not jump back up.
    if (completed < file->done)
        return;
    file->done = completed;
    update_progress_label();
}

void CrashUploadWidget::file_completed(int id)
{
    const auto started = m_started.find(id);
    if (started == m_started.end())
        return;
    // Copied out, as erasing invalidates the iterator.
    const QString path = *started;
    m_started.erase(started);
    m_completed.insert(id, path);
    const std::shared_ptr<FileProgress> &file = m_files[path];
    // The last progress call may have stopped short: a file of 1000 bytes last seen at 900 now
    // counts in full.
    file->done = file->total;
    update_progress_label();
}

void CrashUploadWidget::report_finished(const Error &err)
{
    if (!m_uploading || m_done)
        return;
    m_done = true;
    m_cancelButton->setEnabled(false);
    m_doButton->setText(tr("Close"));
    if (err.code() == Error::NoError) {
        m_title->setText(tr("The crash report has been sent to %1.").arg(m_productName));
        m_progressLabel->setText(tr("All done"));
        // Runs also while the dialog is hidden, so a successful run still ends in
        // closed_by_user(false).
        m_closeTimer.start(5000);
        return;
    }
    // A report that did not go through stays until the user has seen why.
    m_failed = true;
    m_title->setText(tr("The crash report could not be sent: %1").arg(err.message()));
    m_progressInner->hide();
    if (isHidden())
        show();
}

void CrashUploadWidget::update_progress_label()
{
    // With files of 1000 and 3000 bytes, the first completed and the second at 500, total is 4000
    // and done 1500, so the label says one file and 2500 bytes.
    qint64 done = 0;
    qint64 total = 0;
    for (const std::shared_ptr<FileProgress> &file : qAsConst(m_files)) {
        total += file->total;
        // A file not yet started has id -1 and adds to the total only.
        if (m_started.contains(file->id) || m_completed.contains(file->id))
            done += file->done;
    }
    // Zero also for a report without files, which reads "All done" from the start.
    const int left = m_files.size() - m_completed.size();
    if (left < 1)
        m_progressLabel->setText(tr("All done"));
    else
        m_progressLabel->setText(countText(left, total - done));
}
