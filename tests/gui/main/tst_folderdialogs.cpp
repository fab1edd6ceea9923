// The client's folder dialogs start in the user's home folder, never in
// whatever folder the program happened to be started from.
#include "backup/mountpointmodel.h"
#include "folderdialogprobe.h"
#include "main/backupfolderspage.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

class tst_FolderDialogs : public QObject
{
    Q_OBJECT
private slots:
    void addingABackupFolderStartsAtHome();
};

void tst_FolderDialogs::addingABackupFolderStartsAtHome()
{
    QTemporaryDir elsewhere;
    const QString started = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    // If home were also the current folder, a dialog starting in either would look the same and
    // the test would prove nothing.
    QVERIFY(QDir::homePath() != QDir::currentPath());

    MountpointModel folders;
    BackupFoldersPage page(&folders, QString());
    page.show();
    QSignalSpy added(&folders, &MountpointModel::add);
    const QString startFolder = folderDialogStart(page.addButton());
    // Put back before the checks, because a failing check returns at once and would leave the
    // process in the temporary folder.
    QDir::setCurrent(started);
    QVERIFY2(!startFolder.isEmpty(), "no folder dialog showed");
    QCOMPARE(startFolder, QDir::homePath());
    // Looking at where the dialog starts must not add a folder.
    QCOMPARE(added.size(), 0);
}

QTEST_MAIN(tst_FolderDialogs)
#include "tst_folderdialogs.moc"
