// Where the sync folder may be moved: every refusal is decided before
// anything stops, from the disk and the backup folders alone.
#include "error.h"
#include "syncfolder/syncfoldercontrols.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

class tst_SyncFolderControls : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void moveRefusal_data();
    void moveRefusal();

private:
    QTemporaryDir m_dir;
    QString m_base;
};

void tst_SyncFolderControls::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_base = m_dir.path();
    const QDir base(m_base);
    // Each folder sets up one case; "Sync/inner" makes the sync folder along with a folder inside
    // it.
    for (const char *folder : { "Sync/inner", "dest", "taken", "dangling", "backup", "around", "readonly" })
        QVERIFY(base.mkpath(QString::fromLatin1(folder)));
    QFile file(m_base + QStringLiteral("/taken/Sync"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The target is never made. QFile::exists() follows links and returns false for this one, so
    // the name has to be checked in a way that sees the link itself.
    QVERIFY(QFile::link(m_base + QStringLiteral("/nowhere"), m_base + QStringLiteral("/dangling/Sync")));
    // Reading and entering stay allowed, so only the missing write permission can cause the
    // refusal.
    QVERIFY(QFile::setPermissions(m_base + QStringLiteral("/readonly"),
        QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser));
}

void tst_SyncFolderControls::moveRefusal_data()
{
    // "@" stands for the test's folder; the sync folder is @/Sync.
    QTest::addColumn<QString>("parent");
    QTest::addColumn<int>("code");
    QTest::newRow("no folder chosen") << QString() << int(Error::InvalidRequest);
    QTest::newRow("relative path") << "dest" << int(Error::InvalidRequest);
    QTest::newRow("into itself") << "@/Sync" << int(Error::InvalidRequest);
    QTest::newRow("into a folder of its own") << "@/Sync/inner" << int(Error::InvalidRequest);
    // The parent is the folder that already holds Sync, so the destination would be @/Sync itself.
    QTest::newRow("where it is already") << "@" << int(Error::AlreadyExists);
    QTest::newRow("a file has its name there") << "@/taken" << int(Error::AlreadyExists);
    QTest::newRow("a dangling link has its name there") << "@/dangling" << int(Error::AlreadyExists);
    QTest::newRow("into a backup folder") << "@/backup" << int(Error::ConflictError);
    // The destination would be @/around/Sync, which would then contain the backup folder
    // @/around/Sync/docs.
    QTest::newRow("around a backup folder") << "@/around" << int(Error::ConflictError);
    QTest::newRow("not writable") << "@/readonly" << int(Error::PermissionDenied);
    // "new" does not exist, so the nearest folder that does, @/readonly, decides.
    QTest::newRow("below a folder not writable") << "@/readonly/new" << int(Error::PermissionDenied);
    QTest::newRow("into a folder") << "@/dest" << int(Error::NoError);
    QTest::newRow("into folders not made yet") << "@/dest/new/deeper" << int(Error::NoError);
    // The text begins with @/Sync/ but resolves to @/dest, so it must not be refused as a move
    // into itself.
    QTest::newRow("through a parent folder") << "@/Sync/../dest" << int(Error::NoError);
}

void tst_SyncFolderControls::moveRefusal()
{
    QFETCH(QString, parent);
    QFETCH(int, code);
    // Permission bits do not hold back the superuser, so these rows cannot get their refusal
    // there; the other rows still run.
    if (code == Error::PermissionDenied && ::geteuid() == 0)
        QSKIP("the superuser may write everywhere");
    parent.replace(QLatin1Char('@'), m_base);
    // The empty entry must match nothing: the rows that expect NoError would fail if it counted as
    // a folder around everything.
    const QStringList backupFolders { m_base + QStringLiteral("/backup"), QString(),
        m_base + QStringLiteral("/around/Sync/docs") };
    const Error refusal
        = SyncFolderControls::moveRefusal(m_base + QStringLiteral("/Sync"), parent, backupFolders);
    QCOMPARE(int(refusal.code()), code);
    // A refusal tells the user why in words of its own, not the code's name.
    if (code != Error::NoError)
        QVERIFY(refusal.message() != Error(Error::ErrorType(code), QString()).message());
}

QTEST_GUILESS_MAIN(tst_SyncFolderControls)

#include "tst_syncfoldercontrols.moc"
