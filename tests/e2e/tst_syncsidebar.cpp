// The sync folder in the file managers' sidebar (the GTK bookmarks file of the
// client's home), as the real client writes it: at the unattended set-up and
// when the start carries an older installation's settings forward.
#include "syncharness.h"

#include <QtTest>

namespace {

QByteArrayList linesOf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return { "<missing>" };
    QByteArrayList lines = file.readAll().split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

} // namespace

class tst_SyncSidebar : public QObject
{
    Q_OBJECT

private slots:
    void setUpAndOlderSettingsAddTheFolderOnce();
};

void tst_SyncSidebar::setUpAndOlderSettingsAddTheFolderOnce()
{
    SyncHarness sync;
    sync.setUp();
    if (QTest::currentTestFailed())
        return;
    const QString bookmarks = sync.home.path(QStringLiteral("config/gtk-3.0/bookmarks"));
    const QByteArray uri = QUrl::fromLocalFile(sync.root).toEncoded();
    const QByteArrayList added = linesOf(bookmarks);
    QCOMPARE(added.size(), 1);
    QVERIFY2(added.first().startsWith(uri + ' ') && added.first().size() > uri.size() + 1, added.first());

    // An older installation: sync set up, without the settings of this
    // version and without our entry, beside entries of the user's own.
    QVERIFY(QFile::remove(bookmarks));
    QDirIterator records(sync.home.path(QStringLiteral("config")), { QStringLiteral("shellfolders.ini") },
        QDir::Files, QDirIterator::Subdirectories);
    while (records.hasNext())
        QVERIFY(QFile::remove(records.next()));
    writeFile(bookmarks, "file:///home/u/Music Music\nsmb://nas/share\n");
    {
        QSettings ini(sync.home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("sync/setup"), false);
        ini.setValue(QStringLiteral("sync/setup/completed"), true);
    }
    sync.start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(sync.home.log().contains("Patching sync settings"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(linesOf(bookmarks).size(), 3, 20000);
    const QByteArrayList patched = linesOf(bookmarks);
    QCOMPARE(patched.mid(0, 2), QByteArrayList({ "file:///home/u/Music Music", "smb://nas/share" }));
    QCOMPARE(patched.at(2), added.first());
    QVERIFY(!sync.home.log().contains("Unable to add sync folder to quick access"));
}

QTEST_GUILESS_MAIN(tst_SyncSidebar)
#include "tst_syncsidebar.moc"
