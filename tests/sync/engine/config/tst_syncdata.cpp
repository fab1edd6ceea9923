/*
 * Checks how the sync state file, a small JSON file inside the local sync root, is written, read,
 * refused and compared with the current settings. The tests save through syncdata into a temporary
 * tree and load the file back, or write raw bytes there to see which ones are accepted. One test
 * mounts a tiny volume and fills it, to show that a failed save leaves the old file as it was. The
 * last one covers the state file's path and the mapping between local and remote paths.
 */
#include "config/syncdata.h"
#include "ownmountnamespace.h"
#include "temptree.h"

#include <QFile>
#include <QtTest>

#include <sys/mount.h>

using HSync::syncdata;

class tst_SyncData : public QObject
{
    Q_OBJECT

private slots:
    void savesIndentedJson();
    void loads_data();
    void loads();
    void refusesWhatIsNoStateFile();
    void saveReplacesAtomically();
    void saveOnAFullDiskKeepsTheOldFile();
    void loadMatching_data();
    void loadMatching();
    void statePathAndMapping();
};

namespace {

// Only the local root varies; the other fields are fixed, so the tests can compare against these
// literals.
syncdata sample(const QString &local)
{
    return syncdata(QStringLiteral("/u/Harvo/Sync"), local, QStringLiteral("u"), QStringLiteral("/data/db"),
        QStringLiteral("/data/db/dlsq.db"));
}

} // namespace

void tst_SyncData::savesIndentedJson()
{
    TempTree tree;
    const syncdata data = sample(tree.root());
    QVERIFY(data.save(data.statePath()));
    // The comparison is byte for byte: keys in alphabetical order, four spaces of indent and a
    // newline at the end.
    QCOMPARE(tree.read(QStringLiteral(".harvoboxsyncstate")),
        QByteArray("{\n"
                   "    \"appdata\": \"/data/db\",\n"
                   "    \"databasepath\": \"/data/db/dlsq.db\",\n"
                   "    \"local\": \"")
            + tree.root().toUtf8()
            + QByteArray("\",\n"
                         "    \"remote\": \"/u/Harvo/Sync\",\n"
                         "    \"username\": \"u\"\n"
                         "}\n"));
    const auto loaded = syncdata::load(data.statePath());
    QVERIFY(loaded);
    QCOMPARE((*loaded)->toJson(), data.toJson());
    // This field is not among the keys written above, so it is null after loading.
    QVERIFY((*loaded)->last_confirmed.isNull());
}

// The remote root, the local root and a non-empty user name given as a string are required. The
// data folder and the database path may be missing and then come back empty, and an unknown key is
// ignored.
void tst_SyncData::loads_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("appdata");

    QTest::newRow("complete") << QByteArray(R"({"remote":"/u/Harvo/Sync","local":"/l","username":"u","appdata":"a",
        "databasepath":"d","extra":1})") << true << "a";
    QTest::newRow("without data folder and database")
        << QByteArray(R"({"remote":"/r","local":"/l","username":"u"})") << true << "";
    // The three bytes are the UTF-8 byte order mark, which must be skipped before the JSON is
    // parsed.
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF") + R"({"remote":"/r","local":"/l","username":"u"})"
                                     << true << "";
    QTest::newRow("empty user name")
        << QByteArray(R"({"remote":"/r","local":"/l","username":"","appdata":"a","databasepath":"d"})") << false << "";
    QTest::newRow("user name a number") << QByteArray(R"({"remote":"/r","local":"/l","username":5})") << false << "";
    QTest::newRow("no remote") << QByteArray(R"({"local":"/l","username":"u"})") << false << "";
    QTest::newRow("no local") << QByteArray(R"({"remote":"/r","username":"u"})") << false << "";
    QTest::newRow("array") << QByteArray(R"([{"remote":"/r","local":"/l","username":"u"}])") << false << "";
    QTest::newRow("truncated") << QByteArray(R"({"remote":"/r","local":"/l","userna)") << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
    // The two values name different local roots, and which one a parser keeps is its own affair,
    // so the whole file is refused.
    QTest::newRow("a key repeated")
        << QByteArray(R"({"remote":"/r","local":"/l","username":"u","local":"/elsewhere"})") << false << "";
    // The padding alone is as long as the limit, so the text around it pushes the file over. Its
    // JSON is otherwise valid, which leaves the size as the reason for refusal.
    QTest::newRow("too large") << QByteArray(R"({"remote":"/r","local":"/l","username":"u","pad":")")
            + QByteArray(syncdata::MaxStateFileSize, 'x') + QByteArray("\"}")
                               << false << "";
}

void tst_SyncData::loads()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, present);
    QFETCH(QString, appdata);
    TempTree tree;
    const QString path = tree.write(QStringLiteral(".harvoboxsyncstate"), content);
    const auto loaded = syncdata::load(path);
    QCOMPARE(bool(loaded), present);
    if (present)
        QCOMPARE((*loaded)->appdata, appdata);
    // This holds for every row, even the empty and the truncated one, so a result from fromJson()
    // does not mean the content was valid. The refusals tested above belong to load().
    QVERIFY(syncdata::fromJson(content));
}

void tst_SyncData::refusesWhatIsNoStateFile()
{
    TempTree tree;
    QVERIFY(!syncdata::load(tree.path(QStringLiteral("missing"))));
    // The folder takes the very name that statePath() gives below, so load() and save() both run
    // into it.
    tree.mkdir(QStringLiteral("Sync/.harvoboxsyncstate"));
    const syncdata data = sample(tree.path(QStringLiteral("Sync")));
    QVERIFY(!syncdata::load(data.statePath()));
    // A folder where the file should be is neither read nor replaced.
    QVERIFY(!data.save(data.statePath()));
    QVERIFY(QFileInfo(data.statePath()).isDir());
}

void tst_SyncData::saveReplacesAtomically()
{
    TempTree tree;
    syncdata data = sample(tree.root());
    QVERIFY(data.save(data.statePath()));
    data.username = QStringLiteral("v");
    // The first save created the file; this one has to replace an existing file.
    QVERIFY(data.save(data.statePath()));
    QCOMPARE((*syncdata::load(data.statePath()))->username, QStringLiteral("v"));
    // No temporary file is left beside it.
    QCOMPARE(QDir(tree.root()).entryList(QDir::Files | QDir::Hidden), QStringList { ".harvoboxsyncstate" });
}

void tst_SyncData::saveOnAFullDiskKeepsTheOldFile()
{
    TempTree tree;
    const QString root = tree.mkdir(QStringLiteral("Sync"));
    // Declared after the tree and so destroyed before it, while the folder it is mounted on still
    // exists.
    testmounts::SmallVolume volume;
    // An empty string means the mount worked; otherwise the text is the reason, which is passed on
    // as the message for skipping.
    const QString refused = volume.mount(root, "size=1m");
    if (!refused.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(refused));

    syncdata data = sample(root);
    QVERIFY(data.save(data.statePath()));
    const QByteArray before = tree.read(QStringLiteral("Sync/.harvoboxsyncstate"));
    // Filled to the last byte: not even a new file's first page fits.
    QVERIFY(testmounts::fill(root));

    // The change lives in memory only. As the save fails, the file must still name "u".
    data.username = QStringLiteral("someone-else");
    QVERIFY(!data.save(data.statePath()));
    QCOMPARE(tree.read(QStringLiteral("Sync/.harvoboxsyncstate")), before);
    QCOMPARE((*syncdata::load(data.statePath()))->username, QStringLiteral("u"));
    // Nothing half-written is left beside it.
    QCOMPARE(QDir(root).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // Once there is room again the save goes through.
    QVERIFY(QFile::remove(root + QStringLiteral("/filler")));
    QVERIFY(data.save(data.statePath()));
    QCOMPARE((*syncdata::load(data.statePath()))->username, QStringLiteral("someone-else"));
}

// fileLocal is appended to the temporary root. A "/" still names the same folder and is accepted,
// while "/../Other" names a sibling. A difference in the local root, the user or the remote root
// is each enough to refuse the file.
void tst_SyncData::loadMatching_data()
{
    QTest::addColumn<QString>("fileLocal");
    QTest::addColumn<QString>("fileUser");
    QTest::addColumn<QString>("fileRemote");
    QTest::addColumn<bool>("obeyed");

    QTest::newRow("same") << "" << "u" << "/u/Harvo/Sync" << true;
    QTest::newRow("trailing slash") << "/" << "u" << "/u/Harvo/Sync" << true;
    QTest::newRow("copied from another folder") << "/../Other" << "u" << "/u/Harvo/Sync" << false;
    QTest::newRow("another account") << "" << "v" << "/v/Harvo/Sync" << false;
    QTest::newRow("another remote root") << "" << "u" << "/u/Harvo/Elsewhere" << false;
}

void tst_SyncData::loadMatching()
{
    QFETCH(QString, fileLocal);
    QFETCH(QString, fileUser);
    QFETCH(QString, fileRemote);
    QFETCH(bool, obeyed);
    TempTree tree;
    const syncdata settings = sample(tree.root());
    // The data folder and database path differ from those in the settings, so the comparisons
    // below can tell which side was used.
    syncdata file(fileRemote, tree.root() + fileLocal, fileUser, QStringLiteral("/elsewhere"),
        QStringLiteral("/elsewhere/other.db"));
    // The file is saved where the settings look for it, even when its own local root names another
    // folder, as happens when a sync folder is copied.
    QVERIFY(file.save(settings.statePath()));

    const auto loaded = syncdata::loadMatching(settings);
    QCOMPARE(bool(loaded), obeyed);
    if (obeyed) {
        // The database and data folder come from the settings, never from the file.
        QCOMPARE((*loaded)->databasepath, settings.databasepath);
        QCOMPARE((*loaded)->appdata, settings.appdata);
    }
}

void tst_SyncData::statePathAndMapping()
{
    const syncdata slash = sample(QStringLiteral("/home/u/Sync/"));
    // statePath() puts "/" and the name after the root as given, so a root that ends in a slash
    // yields two. The path mapping below does not double it.
    QCOMPARE(slash.statePath(), QStringLiteral("/home/u/Sync//.harvoboxsyncstate"));
    QCOMPARE(slash.localPathFor(QStringLiteral("/u/Harvo/Sync/a")), QStringLiteral("/home/u/Sync/a"));
    // Sync2 begins with the same characters as the root but is another folder; the root has to
    // match as whole path components.
    QVERIFY(slash.localPathFor(QStringLiteral("/u/Harvo/Sync2/a")).isNull());
    QCOMPARE(slash.remotePathFor(QStringLiteral("/home/u/Sync/a/b")), QStringLiteral("/u/Harvo/Sync/a/b"));
}

QTEST_GUILESS_MAIN(tst_SyncData)
#include "tst_syncdata.moc"
