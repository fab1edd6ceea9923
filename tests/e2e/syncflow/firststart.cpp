// A start without a usable sync database, and a local name the client
// corrects on disk.
#include "scenarios.h"

#include "syncharness.h"

#include <QFileInfo>

namespace syncscenarios {

namespace {

constexpr int kArrivalMs = 60000;

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QByteArray firstVersion(const char *name)
{
    return QByteArray("the first version of ") + name + '\n';
}

QStringList conflictCopies(const QMap<QString, QString> &files)
{
    QStringList copies;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().contains(QLatin1String("(Conflicted")))
            copies.append(it.key());
    }
    return copies;
}

} // namespace

// A local rename to a name the service cannot take (a folder "B" -> "B:x",
// a file likewise), which the client corrects on disk ("B_x"): the corrected
// names reach the service with their files while the client runs, and the
// old names are gone there.
void refusedNameFixedOnDisk(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Rename
    {
        const char *from;
        const char *refused;
        const char *fixed;
    };
    const QVector<Rename> renames { { "B", "B:x", "B_x" }, { "C/c1", "C/c1:x", "C/c1_x" } };
    for (const Rename &r : renames)
        QVERIFY(QDir().rename(sync.local(QLatin1String(r.from)), sync.local(QLatin1String(r.refused))));
    QMap<QString, QString> expected;
    for (const char *name : { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" })
        expected.insert(QLatin1Char('/') + QLatin1String(name), md5Of(firstVersion(name)));
    for (const Rename &r : renames) {
        const QString from = QLatin1Char('/') + QLatin1String(r.from);
        const QString fixed = QLatin1Char('/') + QLatin1String(r.fixed);
        for (const QString &path : expected.keys()) {
            if (path == from || path.startsWith(from + QLatin1Char('/')))
                expected.insert(fixed + path.mid(from.size()), expected.take(path));
        }
    }
    QTRY_VERIFY2_WITH_TIMEOUT(sync.held() == expected, qPrintable(sync.report()), kArrivalMs);
    QCOMPARE(sync.folder(), expected);
    QVERIFY2(!sync.heldTree().contains(QStringLiteral("D /B")), qPrintable(sync.report()));
    sync.settle();
    QCOMPARE(sync.held(), expected);
    QCOMPARE(sync.folder(), expected);
}

// While the client is off, its sync database breaks and another device edits
// a file the disk still holds as last synced. The rebuilt database finds the
// disk file equal to an older revision the service keeps: the service's edit
// takes the name, with no conflict copy. A file changed on both sides is a
// real conflict and keeps both versions.
void serviceEditAfterRebuiltDatabase(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    QSettings ini(sync.home.path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
    const QString database = ini.value(QStringLiteral("sync/dbpath"),
                                    sync.home.path(QStringLiteral("data/Harvo/HarvoClient/db/dlsq.db")))
                                 .toString();
    QVERIFY2(QFileInfo(database).isFile(), qPrintable(database));
    sync.stop();
    QVERIFY(QFile::resize(database, 0));
    const QByteArray remote = "edited on the tablet while this computer was off\n";
    const QByteArray bothRemote = "the tablet's edit of b1\n";
    const QByteArray bothLocal = "this computer's edit of b1, made while it was off\n";
    QVERIFY(sync.put(QStringLiteral("/A/a1"), remote));
    QVERIFY(sync.put(QStringLiteral("/B/b1"), bothRemote));
    sync.write(QStringLiteral("B/b1"), bothLocal);

    const int rebuilt = sync.home.log().count("Rebuilding it from the sync folder and the service");
    sync.start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.home.log().count("Rebuilding it from the sync folder and the service") > rebuilt,
        qPrintable(sync.report()), kArrivalMs);
    sync.converge(kArrivalMs);
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    sync.converge(kArrivalMs);
    if (QTest::currentTestFailed())
        return;
    const QMap<QString, QString> folder = sync.folder();
    QVERIFY2(folder.value(QStringLiteral("/A/a1")) == md5Of(remote), qPrintable(sync.report()));
    QVERIFY2(sync.held().value(QStringLiteral("/A/a1")) == md5Of(remote), qPrintable(sync.report()));
    const QStringList copies = conflictCopies(folder);
    QVERIFY2(copies.size() == 1 && copies.first().startsWith(QLatin1String("/B/b1")),
        qPrintable(copies.join(QLatin1String(", ")) + QLatin1Char('\n') + sync.report()));
    QList<QByteArray> versions { remote, bothRemote, bothLocal };
    for (const char *name : { "A/a2", "B/b2", "C/c1", "C/c2" }) {
        versions << firstVersion(name);
        QCOMPARE(folder.value(QLatin1Char('/') + QLatin1String(name)), md5Of(firstVersion(name)));
    }
    QCOMPARE(sync.lost(versions), QStringList());
    // The original stays a revision of the service, as before.
    QCOMPARE(sync.lost({ firstVersion("A/a1") }, true), QStringList());
}

} // namespace syncscenarios
