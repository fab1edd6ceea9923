// The client's folder dialogs start in the user's home folder, never in
// whatever folder the program happened to be started from.
#include "backup/mountpointmodel.h"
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
    QVERIFY(QDir::homePath() != QDir::currentPath());

    MountpointModel folders;
    BackupFoldersPage page(&folders, QString());
    page.show();
    QSignalSpy added(&folders, &MountpointModel::add);
    QString startFolder;
    bool seen = false;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    connect(&poll, &QTimer::timeout, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog) {
            // A dialog that never shows must not leave the test hanging.
            if (clock.elapsed() > 10000) {
                poll.stop();
                QApplication::closeAllWindows();
            }
            return;
        }
        poll.stop();
        seen = true;
        startFolder = dialog->directory().absolutePath();
        dialog->reject();
    });
    poll.start(20);
    page.addButton()->click();
    QDir::setCurrent(started);
    QVERIFY(seen);
    QCOMPARE(startFolder, QDir::homePath());
    QCOMPARE(added.size(), 0);
}

QTEST_MAIN(tst_FolderDialogs)
#include "tst_folderdialogs.moc"
