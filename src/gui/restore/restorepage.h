#pragma once

#include "error.h"
#include "hcfolder.h"
#include "jobs/downloadjobdescription.h"
#include "jobs/restorejobresult.h"
#include "revisiondownload.h"

#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QWidget>
#include <functional>
#include <memory>

class DownloadWizard;
class HNetworkAccessManager;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class QThread;
class QToolButton;
class hcFileDetailDialog;
class hcModelFilterProxy;
class treeItem;
class treeModel;

namespace Hftp {
class cancellable;
class stub;
} // namespace Hftp

// The restore page of the main window: a table of one node of the restore
// tree at a time (devices and service areas at the top), a search box, and
// the file detail panel. Listings are asked of the service through the API
// worker, one request per path at a time; a chosen revision is handed to the
// restore jobs through a RevisionDownloadSink.
//
// The account's top level is listed again once the client's start has read
// the account and found this computer (StartupDone), unless what is shown
// already holds it: a first visit during set-up lists before the sign-in
// reached this program or before the computer was registered.
//
//   idle --start/reload--> listing --reply with this computer--> listed
//                          listing --failure or no computer--> stale --StartupDone--> listing
class RestorePage : public QWidget
{
    Q_OBJECT

public:
    using FolderChooser = std::function<QString()>;

    RestorePage(std::shared_ptr<Hftp::stub> api, HNetworkAccessManager *access, QWidget *parent = nullptr);
    ~RestorePage() override;

    void setDownloadSink(RevisionDownloadSink *sink) { m_sink = sink; }
    // Asks where a revision goes; by default a folder dialog.
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    // Where the restore wizard writes the databases of the jobs it prepares.
    void setDataFolder(const QString &folder) { m_dataFolder = folder; }

    // Loads the account's root listing, and again whenever the account changes.
    void start();
    // Drops what was listed and lists the account afresh.
    void reload();

    treeModel *model() const { return m_model; }
    QTableView *table() const { return m_table; }
    QLineEdit *searchBox() const { return m_search; }
    QLabel *statusLabel() const { return m_status; }
    QPushButton *reloadButton() const { return m_reload; }
    QPushButton *wizardButton() const { return m_restoreWizard; }
    // The restore wizard while it is open.
    DownloadWizard *downloadWizard() const;
    // Opens the restore wizard over the tree shown so far.
    void openDownloadWizard();
    hcFileDetailDialog *detailDialog() const;
    // The node the table shows; invalid for the top level.
    QModelIndex shownIndex() const { return m_shown; }
    void showNode(const QModelIndex &index);
    // A double click on a row of the table.
    void activate(const QModelIndex &sourceIndex);
    void search(const QString &text);

signals:
    void modelRefreshed(QModelIndex index);
    void revisionDownloadRequested(RevisionDownload request);
    // A restore job the wizard prepared and the user started.
    void download_job_started(DownloadJobDescription job);
    void startSharing(QModelIndex index, treeItem *item);
    void stopSharing(QModelIndex index, treeItem *item);

public slots:
    void getFile(const QString &path, const QModelIndex &index);
    void gotXmlForPath(HCFolder folder);
    // A restore job ended: the status line tells its result.
    void restoreEnded(RestoreJobResult result);

private slots:
    void searchCompleted(const QList<HCFile> &files, bool ok, const QString &message);
    void moreResultsCompleted(const QList<HCFile> &files, bool ok, const QString &message);

private:
    void listAccount();
    void request(const QString &path, treeItem *node, bool navigate);
    void gotBody(const QString &path, const QByteArray &body, const Error &error);
    void listingFailed(const HCFolder &folder);
    // What follows a merge: the details hear of a file's revisions, the table
    // shows the folder the user opened.
    void merged(treeItem *node, const QString &path);
    void openDetails(const QModelIndex &index, treeItem *item);
    void downloadRevision(const QModelIndex &revision);
    void requestMore(treeItem *row);
    void runParser(class searchResultParser *parser, bool more);
    void updateHeader();
    void setStatus(const QString &text, bool error);
    // The account's top level shows this computer (any, while its name is unknown).
    bool listsThisComputer() const;
    void startupReached(int mode);

    std::shared_ptr<Hftp::stub> m_api;
    HNetworkAccessManager *m_access;
    RevisionDownloadSink *m_sink = nullptr;
    FolderChooser m_chooseFolder;
    treeModel *m_model = nullptr;
    hcModelFilterProxy *m_proxy = nullptr;
    QPersistentModelIndex m_shown;
    QString m_navigateTo; // the path whose listing the table should show when it arrives
    struct Pending
    {
        QPointer<treeItem> node;
        std::shared_ptr<Hftp::cancellable> call;
    };
    QHash<QString, Pending> m_pending;
    // Replies to requests made before a reload are dropped.
    int m_generation = 0;
    bool m_started = false;
    QString m_listedUser;
    QSet<QString> m_moreInFlight;
    QSet<QString> m_exhausted;
    QList<QPointer<QThread>> m_threads;
    QPointer<hcFileDetailDialog> m_overlay;
    QPointer<DownloadWizard> m_wizard;
    QString m_dataFolder;

    QToolButton *m_up;
    QLabel *m_location;
    QLineEdit *m_search;
    QPushButton *m_reload;
    QPushButton *m_restoreWizard;
    QTableView *m_table;
    QLabel *m_status;
};
