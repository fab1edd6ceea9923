// Moves made on the service by another device: the folder follows them
// within one change's arrival, and sends none of them back.
#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

// Generous for these small trees, yet well short of the full confirmation
// (minutes) that would bring the sides together by itself.
constexpr int ConvergeMs = 60000;

const char *const StandardFiles[] = { "A/a1", "A/a2", "B/b1", "B/b2", "C/c1", "C/c2" };

QByteArray firstVersion(const char *name)
{
    return QByteArray("the first version of ") + name + '\n';
}

QList<QByteArray> standardVersions()
{
    QList<QByteArray> versions;
    for (const char *name : StandardFiles)
        versions << firstVersion(name);
    return versions;
}

// The standard tree with the first versions of some files at other paths
// ("/new path" -> "old/path"): "/path -> md5".
QMap<QString, QString> standardTreeWith(const QMap<QString, const char *> &moved)
{
    QMap<QString, QString> tree;
    for (const char *name : StandardFiles)
        tree.insert(QLatin1Char('/') + QLatin1String(name), md5(firstVersion(name)));
    for (const char *from : moved)
        tree.remove(QLatin1Char('/') + QLatin1String(from));
    for (auto it = moved.cbegin(); it != moved.cend(); ++it)
        tree.insert(it.key(), md5(firstVersion(it.value())));
    return tree;
}

// The folder reaches the expected tree within one change's arrival, and
// both sides still hold it once the client has gone quiet: the watcher's
// echoes of what the client did have passed its filters by then.
void followsAndStays(SyncHarness &sync, const char *what, const QMap<QString, QString> &expected)
{
    const QString label = QLatin1String(what);
    QTRY_VERIFY2_WITH_TIMEOUT(sync.folder() == expected,
        qPrintable(label + QStringLiteral(": the folder did not follow\n") + sync.report()), ConvergeMs);
    sync.settle();
    QVERIFY2(sync.held() == expected,
        qPrintable(label + QStringLiteral(": the service changed\n") + sync.report()));
    QVERIFY2(sync.folder() == expected,
        qPrintable(label + QStringLiteral(": the folder changed\n") + sync.report()));
}

} // namespace

// Two names swapped on the service through a third, in three quick moves:
// each name is the source of one move and the target of another.
void folderSwap(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Swap
    {
        const char *what;
        bool folder;
        QString first;
        QString second;
        QString through;
        QMap<QString, const char *> moved; // where each file is afterwards, the earlier swaps' too
    };
    const QVector<Swap> swaps {
        { "folders B and C", true, QStringLiteral("/B"), QStringLiteral("/C"), QStringLiteral("/SW"),
            { { QStringLiteral("/B/c1"), "C/c1" }, { QStringLiteral("/B/c2"), "C/c2" },
                { QStringLiteral("/C/b1"), "B/b1" }, { QStringLiteral("/C/b2"), "B/b2" } } },
        { "files A/a1 and A/a2", false, QStringLiteral("/A/a1"), QStringLiteral("/A/a2"),
            QStringLiteral("/A/sw"),
            { { QStringLiteral("/B/c1"), "C/c1" }, { QStringLiteral("/B/c2"), "C/c2" },
                { QStringLiteral("/C/b1"), "B/b1" }, { QStringLiteral("/C/b2"), "B/b2" },
                { QStringLiteral("/A/a1"), "A/a2" }, { QStringLiteral("/A/a2"), "A/a1" } } },
    };
    for (const Swap &s : swaps) {
        QVERIFY(sync.move(s.first, s.through, s.folder));
        QVERIFY(sync.move(s.second, s.first, s.folder));
        QVERIFY(sync.move(s.through, s.second, s.folder));
        followsAndStays(sync, s.what, standardTreeWith(s.moved));
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(!sync.heldTree().contains(QLatin1String("D ") + s.through), qPrintable(sync.report()));
        QVERIFY2(sync.lost(standardVersions()).isEmpty(), qPrintable(sync.report()));
    }
}

// A file edited (or added) on the service, then moved there (its folder, or
// the file itself), before this client has fetched the edit: the new bytes
// land at the new path, nothing stays at the old one, and no conflict copy
// is made of a file nobody edited here.
void editThenFolderMove(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Case
    {
        const char *what;
        QString edited;
        QString from;
        QString to;
        bool folder;
    };
    const QVector<Case> cases {
        { "folder", QStringLiteral("/A/a1"), QStringLiteral("/A"), QStringLiteral("/A moved"), true },
        { "file", QStringLiteral("/B/b1"), QStringLiteral("/B/b1"), QStringLiteral("/C/b1 moved"), false },
        // A file this client has never had, in a folder that moves at once.
        { "new file's folder", QStringLiteral("/C/new"), QStringLiteral("/C"), QStringLiteral("/C moved"),
            true },
    };
    QList<QByteArray> versions = standardVersions();
    for (const Case &c : cases) {
        const QByteArray edit = QByteArray("edited on the tablet before the move of the ") + c.what + '\n';
        versions << edit;
        QMap<QString, QString> before = sync.held();
        before.insert(c.edited, md5(edit));
        QMap<QString, QString> expected;
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            const bool below = it.key() == c.from || it.key().startsWith(c.from + QLatin1Char('/'));
            expected.insert(below ? c.to + it.key().mid(c.from.size()) : it.key(), it.value());
        }
        QVERIFY(sync.put(c.edited, edit));
        QVERIFY(sync.move(c.from, c.to, c.folder));
        followsAndStays(sync, c.what, expected);
        if (QTest::currentTestFailed())
            return;
        // The version the tablet's edit replaced lives on in the service's revisions.
        QVERIFY2(sync.lost(versions, true).isEmpty(), qPrintable(sync.report()));
    }
}

} // namespace syncscenarios
