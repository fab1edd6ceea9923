#pragma once

#include "downloadselectionmodel.h"
#include "jobs/downloadjobdescription.h"

#include <QPointer>
#include <QWizard>
#include <atomic>
#include <functional>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeView;
class treeItem;
class treeModel;

namespace HDownload {
class HDownloadParser;
}

// Restores a selection of the restore tree: folders and files ticked (deleted
// ones when asked for), a local folder to restore into, then a summary of what
// the service's change log holds for them. The last page prepares the job in
// a thread of its own; Finish keeps it and hands it on (jobPrepared), Cancel
// throws it away.
//
//   choosing --Continue--> preparing --startedQueue--> ready --Finish--> keeping --committed--> jobPrepared
//   preparing/ready --Cancel--> discarding (the job's database is deleted)
class DownloadWizard : public QWizard
{
    Q_OBJECT

public:
    enum PageId { SelectionPageId, TargetPageId, SummaryPageId };
    using Loader = std::function<void(treeItem *node)>;
    using FolderChooser = std::function<QString(const QString &start)>;

    DownloadWizard(
        treeModel *model, Loader loader, QString userName, QString dataFolder, QWidget *parent = nullptr);
    ~DownloadWizard() override;

    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }

    DownloadSelectionModel *selectionModel() const { return m_selection; }
    QTreeView *selectionTree() const { return m_tree; }
    QCheckBox *includeDeletedBox() const { return m_includeDeleted; }
    QLineEdit *targetEdit() const { return m_target; }
    QLabel *summaryLabel() const { return m_summary; }
    QLabel *failureLabel() const { return m_failure; }

    // Whether the job is known and may be started: it holds files and every
    // chosen folder was read.
    bool jobReady() const { return m_ready && m_job.total.count > 0 && m_failures.isEmpty(); }

    void done(int result) override;

signals:
    // The user's answer to the prepared job: kept (true) or thrown away.
    void closedByUser(bool commit);
    // The job's database is written: the job may start.
    void jobPrepared(DownloadJobDescription job);
    void jobFailed(QString error);

private:
    friend class DownloadTargetPage;
    friend class DownloadSummaryPage;

    void chooseTarget();
    // Makes the change-log reader for the selection and starts it.
    void hcDownloadWizardContinue();
    void showProgress(qlonglong files, qlonglong bytes);
    void showJob(const DownloadJobDescription &job);
    // What the chosen folders and files are, as the tree names them.
    QString sourcesText() const;
    void showWarning(int replacements, int skippedFiles, qint64 skippedBytes);
    void showFailure(const QString &folder, const QString &error);
    void committed(const DownloadJobDescription &job);

    treeModel *m_model;
    QString m_userName;
    QString m_dataFolder;
    FolderChooser m_chooseFolder;
    DownloadSelectionModel *m_selection;
    // What the job was prepared from.
    QList<DownloadSelectionModel::Source> m_sources;
    bool m_withDeleted = false;
    QTreeView *m_tree;
    QCheckBox *m_includeDeleted;
    QLabel *m_selectionInfo;
    QLineEdit *m_target;
    QPushButton *m_browse;
    QLabel *m_targetError;
    QLabel *m_summary;
    QLabel *m_warning;
    QLabel *m_failure;
    // Folders whose change log could not be read: such a job would miss files.
    QStringList m_failures;

    QPointer<HDownload::HDownloadParser> m_parser;
    // Read in the reader's thread: a cancel that came before the job was known.
    std::shared_ptr<std::atomic<bool>> m_discard = std::make_shared<std::atomic<bool>>(false);
    QString m_commitError;
    bool m_ready = false;
    bool m_answered = false;
    DownloadJobDescription m_job;
};
