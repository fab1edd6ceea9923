/*
 * Checks how shared folder records are read, how their server paths become local ones, and how the
 * replies to creating and removing a share are judged. A path is first mapped onto the current
 * user's sync root, then the part below that root becomes localPath, and prependLocalRoot finally
 * puts the local directory in front. An empty localPath means that the share has no place on disk,
 * so code that uses it must test for that first. The path rules are tested on their own as well as
 * through the list parser.
 */
#include "sharecreatedreply.h"
#include "sharedfolderentry.h"
#include "sharedfolderlistparser.h"
#include "syncroot.h"

#include <QtTest>

using namespace Hftp;

namespace {

// The entries vary on purpose: a member without a name, a share without members, one without a
// path, and one whose path climbs above the sync root.
const QByteArray kShares = R"(<?xml version="1.0"?>
<sharedFolders>
  <sharedFolder uuid="s1" status="ACTIVE" title="Team" owner="bob" path="/bob/Harvo/Sync/Work/Team">
    <member username="bob"/><member username="alice"/><member/>
  </sharedFolder>
  <sharedFolder uuid="s2" title="Mine" owner="alice" path="/alice/Harvo/Sync/Mine"/>
  <sharedFolder uuid="s3" title="No path"/>
  <sharedFolder uuid="s4" path="/bob/Harvo/Sync/../../../etc"/>
</sharedFolders>)";

} // namespace

class TestShareXml : public QObject
{
    Q_OBJECT

private slots:
    void mapsSyncRoot_data();
    void mapsSyncRoot();
    void readsShareList();
    void shareListSplitAnywhereGivesSameResult();
    void localPathStaysBelowSyncRoot_data();
    void localPathStaysBelowSyncRoot();
    void prependsLocalRoot_data();
    void prependsLocalRoot();
    void judgesUnshareReply_data();
    void judgesUnshareReply();
    void readsShareCreated_data();
    void readsShareCreated();
};

void TestShareXml::mapsSyncRoot_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mapped");

    // Whatever user name stands before /Harvo/Sync is replaced, and the rest of the path is kept.
    QTest::newRow("other user") << "/bob/Harvo/Sync/Team/x"
                                << "/alice/Harvo/Sync/Team/x";
    QTest::newRow("own root") << "/alice/Harvo/Sync/Team"
                              << "/alice/Harvo/Sync/Team";
    QTest::newRow("case differs") << "/Alice/Harvo/Sync/T"
                                  << "/alice/Harvo/Sync/T";
    // Only the Sync folder marks a root; another folder under Harvo keeps its owner's name.
    QTest::newRow("not a sync root") << "/bob/Harvo/Archive/T"
                                     << "/bob/Harvo/Archive/T";
    QTest::newRow("empty") << ""
                           << "";
    // Every occurrence is mapped, not only the leading one.
    QTest::newRow("root twice") << "/bob/Harvo/Sync/a/bob/Harvo/Sync/b"
                                << "/alice/Harvo/Sync/a/alice/Harvo/Sync/b";
    QTest::newRow("no second slash") << "/bob"
                                     << "/bob";
}

void TestShareXml::mapsSyncRoot()
{
    QFETCH(QString, path);
    QFETCH(QString, mapped);
    // The path is changed in place, so the variable fetched from the row serves as both input and
    // output.
    mapSyncRootToUser(path, QStringLiteral("alice"));
    QCOMPARE(path, mapped);
}

void TestShareXml::readsShareList()
{
    SharedFolderListParser parser;
    parser.setUserName(QStringLiteral("alice"));
    // This has to come before read. QtTest also fails the test if the announced warning never
    // arrives, so the line proves that the rejected path is logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("leaves the sync root.*s4"));
    parser.read(kShares);
    const std::vector<SharedFolderEntry> &folders = parser.result()->folders;
    // A share with no path or a rejected one still stays in the list; only its local place is
    // missing.
    QCOMPARE(folders.size(), size_t(4));

    const SharedFolderEntry &team = folders[0];
    QCOMPARE(team.uuid, QStringLiteral("s1"));
    QCOMPARE(team.status, QStringLiteral("ACTIVE"));
    QCOMPARE(team.title, QStringLiteral("Team"));
    QCOMPARE(team.owner, QStringLiteral("bob"));
    // /bob becomes /alice first, then the root /alice/Harvo/Sync is taken off, which leaves
    // /Work/Team as the local path.
    QCOMPARE(team.path, QStringLiteral("/alice/Harvo/Sync/Work/Team"));
    QCOMPARE(team.localPath, QStringLiteral("/Work/Team"));
    // Members keep their document order, and the element without a username adds no empty name.
    QCOMPARE(team.members, QStringList({ "bob", "alice" }));

    QCOMPARE(folders[1].localPath, QStringLiteral("/Mine"));
    QVERIFY(folders[1].members.isEmpty());
    QVERIFY(folders[2].path.isEmpty());
    QVERIFY(folders[2].localPath.isEmpty());
    // A path that climbs out of the sync root gets no local place at all.
    QVERIFY(folders[3].localPath.isEmpty());
}

void TestShareXml::shareListSplitAnywhereGivesSameResult()
{
    // Without the share that leaves the sync root, whose warning would repeat for every cut.
    const QByteArray doc = kShares.left(kShares.indexOf("<sharedFolder uuid=\"s4\"")) + "</sharedFolders>";
    // Empty fields still leave their separators, so s3 gives "s3||No path|||" and a value that
    // slipped into a neighbouring field would show.
    const auto describe = [](const SharedFolderList &list) {
        QStringList lines;
        for (const SharedFolderEntry &f : list.folders)
            lines << QStringList { f.uuid, f.status, f.title, f.owner, f.path, f.localPath }.join('|')
                    + QLatin1Char(' ') + f.members.join(',');
        return lines;
    };
    // The result is used after the parser has gone out of scope, so it must not depend on the
    // parser's lifetime.
    const auto parse = [](const QByteArrayList &pieces) {
        SharedFolderListParser parser;
        parser.setUserName(QStringLiteral("alice"));
        for (const QByteArray &piece : pieces)
            parser.read(piece);
        return parser.result();
    };
    const QStringList expected = describe(*parse({ doc }));
    // Fixing the count and the first line keeps the comparisons below from passing on equally
    // empty results.
    QCOMPARE(expected.size(), 3);
    QCOMPARE(expected.at(0),
        QStringLiteral("s1|ACTIVE|Team|bob|/alice/Harvo/Sync/Work/Team|/Work/Team bob,alice"));

    // The cut starts at 0 and ends at the full size, so an empty first or last piece is covered
    // too. The message names the failing position.
    for (int cut = 0; cut <= doc.size(); ++cut)
        QVERIFY2(
            describe(*parse({ doc.left(cut), doc.mid(cut) })) == expected, qPrintable(QString::number(cut)));
    QByteArrayList bytes;
    for (char c : doc)
        bytes.append(QByteArray(1, c));
    QCOMPARE(describe(*parse(bytes)), expected);
}

void TestShareXml::localPathStaysBelowSyncRoot_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("localPath"); // empty: no local place
    QTest::newRow("below") << "/bob/Harvo/Sync/Work/Team"
                           << "/Work/Team";
    // The root itself gives "/", which keeps it distinct from the empty string that means no local
    // place.
    QTest::newRow("the sync root itself") << "/bob/Harvo/Sync"
                                          << "/";
    // Only a segment that is exactly "." or ".." is refused; dots within a longer name are
    // ordinary characters.
    QTest::newRow("dots inside names") << "/bob/Harvo/Sync/a..b/.c/d."
                                       << "/a..b/.c/d.";
    // This would resolve to /x, still below the root, yet it is refused: the segments are judged
    // as written, not after resolving them.
    QTest::newRow("dot-dot") << "/bob/Harvo/Sync/Work/../x" << QString();
    QTest::newRow("dot-dot at the end") << "/bob/Harvo/Sync/Work/.." << QString();
    QTest::newRow("dot") << "/bob/Harvo/Sync/./x" << QString();
    // Backslashes count as separators here. Split at "/" alone, this would be one harmless-looking
    // name that climbs a level on Windows.
    QTest::newRow("backslashes") << "/bob/Harvo/Sync/Work\\..\\x" << QString();
}

void TestShareXml::localPathStaysBelowSyncRoot()
{
    QFETCH(QString, path);
    QFETCH(QString, localPath);
    QXmlStreamReader reader(QStringLiteral("<sharedFolder uuid=\"u\" path=\"%1\"/>").arg(path));
    // readSharedFolder takes the attributes of the element the reader stands on, so the reader
    // must be moved to the start tag first.
    reader.readNextStartElement();
    if (localPath.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("leaves the sync root"));
    QCOMPARE(readSharedFolder(reader, QString(), QStringLiteral("alice")).localPath, localPath);
}

void TestShareXml::prependsLocalRoot_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<QString>("joined");

    QTest::newRow("plain") << "/home/a/Sync"
                           << "/Work"
                           << "/home/a/Sync/Work";
    // The slash at the end of the root and the one at the start of localPath must not both remain.
    QTest::newRow("root with slash") << "/home/a/Sync/"
                                     << "/Work"
                                     << "/home/a/Sync/Work";
    // Without a root the local path stays as it was.
    QTest::newRow("empty root") << ""
                                << "/Work"
                                << "/Work";
}

void TestShareXml::prependsLocalRoot()
{
    QFETCH(QString, root);
    QFETCH(QString, localPath);
    QFETCH(QString, joined);
    SharedFolderEntry entry;
    entry.localPath = localPath;
    entry.prependLocalRoot(root);
    QCOMPARE(entry.localPath, joined);
}

void TestShareXml::judgesUnshareReply_data()
{
    QTest::addColumn<QByteArray>("operation");
    QTest::addColumn<bool>("success");

    // Type and text are both compared without regard to case.
    QTest::newRow("Delete success") << QByteArray(R"(<operation type="Delete">success</operation>)") << true;
    QTest::newRow("delete SUCCESS") << QByteArray(R"(<operation type="delete">SUCCESS</operation>)") << true;
    QTest::newRow("delete FAILED") << QByteArray(R"(<operation type="delete">FAILED</operation>)") << false;
    // A successful leave is not a delete, so the type decides as well as the text.
    QTest::newRow("leave SUCCESS") << QByteArray(R"(<operation type="leave">SUCCESS</operation>)") << false;
    QTest::newRow("empty operation") << QByteArray(R"(<operation type="delete"/>)") << false;
    QTest::newRow("none") << QByteArray() << false;
}

void TestShareXml::judgesUnshareReply()
{
    QFETCH(QByteArray, operation);
    QFETCH(bool, success);

    // A fresh reader: the attributes of the first element are not looked at.
    QXmlStreamReader reader("<sharedFolder uuid=\"u\">" + operation + "</sharedFolder>");
    const SharedFolderEntry entry = readSharedFolder(reader, QString(), QStringLiteral("alice"));
    // The empty uuid confirms that the outer attributes were skipped, so the verdict rests on the
    // operation element alone.
    QVERIFY(entry.uuid.isEmpty());
    QCOMPARE(is_share_delete_success(entry), success);
}

void TestShareXml::readsShareCreated_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("uuid");

    // The time has an additional "-" before the T, which is not plain ISO form, and must still be
    // read as 10:20:30 UTC.
    QTest::newRow("full") << QByteArray(R"(<result><sharedFolder time="2019-05-01-T10:20:30Z" uuid="u1"
        title="T" host="h" path="/alice/Harvo/Sync/T"/><webGuiRedirUrl url="https://web/s/u1"/></result>)")
                          << true << "https://web/s/u1"
                          << "u1";
    // The address element may be the root itself, and it is enough for ok without a uuid.
    QTest::newRow("only url") << QByteArray(R"(<webGuiRedirUrl url="https://web/x"/>)") << true
                              << "https://web/x"
                              << "";
    // What was read before the data ended stays filled in, so a uuid does not imply success and ok
    // must be looked at first.
    QTest::newRow("truncated") << QByteArray(R"(<result><sharedFolder uuid="u2"/>)") << false << ""
                               << "u2";
    QTest::newRow("empty") << QByteArray() << false << ""
                           << "";
}

void TestShareXml::readsShareCreated()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, ok);
    QFETCH(QString, url);
    QFETCH(QString, uuid);

    QXmlStreamReader reader(xml);
    const ShareCreatedReply reply = readShareCreated(reader);
    QCOMPARE(reply.ok, ok);
    QCOMPARE(reply.url, url);
    QCOMPARE(reply.uuid, uuid);
    // Only the full row carries these fields. The others must leave them empty and the time
    // invalid rather than at some default date.
    if (uuid == QLatin1String("u1")) {
        QCOMPARE(reply.time, QDateTime(QDate(2019, 5, 1), QTime(10, 20, 30), Qt::UTC));
        QCOMPARE(reply.title, QStringLiteral("T"));
        QCOMPARE(reply.host, QStringLiteral("h"));
        QCOMPARE(reply.path, QStringLiteral("/alice/Harvo/Sync/T"));
    } else {
        QVERIFY(reply.title.isEmpty() && reply.path.isEmpty() && !reply.time.isValid());
    }
}

QTEST_GUILESS_MAIN(TestShareXml)
#include "tst_sharexml.moc"
