/*
 * Pins the byte format of a share's marker and the value rules of SharedFolder. Bytes go from
 * toByteArray() back through the constructor, or from a file through fromMarkerFile(), and input
 * that cannot be read in full has to give an invalid share. The later tests fix how two shares
 * compare, hash and take over each other's members. Stored markers and the sets of shares depend
 * on these rules, so a change here is a change of format or identity.
 */
#include "db/sharedfolder.h"
#include "temptree.h"

#include <QDataStream>
#include <QtTest>

using HSync::SharedFolder;

class tst_SharedFolder : public QObject
{
    Q_OBJECT

private slots:
    void markerGoldenBytes();
    void markerWithoutMembersOrStrings();
    void refusesBadMarker_data();
    void refusesBadMarker();
    void markerFile();
    void equalityAndSet();
    void membersAndUpdate();
};

namespace {

// The expected bytes are fixed here instead of being made by the class, so a matching mistake in
// writing and reading would still be noticed.
const QByteArray kGolden
    = QByteArray::fromHex("000000040053003100000018002f005300680061007200650064002f005400650061006d0000001800"
                          "43003a002f00530079006e0063002f"
                          "005400650061006d000000080061006e006e006100000002000000040062006f0000000400630079");

SharedFolder team()
{
    return SharedFolder(QStringLiteral("S1"), QStringLiteral("C:/Sync/Team"), QStringLiteral("/Shared/Team"),
        QStringLiteral("anna"), { QStringLiteral("bo"), QStringLiteral("cy") });
}

} // namespace

// Writing is compared as hex, so a mismatch can be read in the test output. Reading is checked on
// its own from the fixed bytes.
void tst_SharedFolder::markerGoldenBytes()
{
    QCOMPARE(team().toByteArray().toHex(), kGolden.toHex());
    // The reader stops after the last member and accepts what follows, as long as the whole stays
    // within the size limit.
    const SharedFolder read(kGolden + QByteArray("trailing bytes are ignored"));
    QVERIFY(read.isValid());
    QVERIFY(read == team());
    QVERIFY(!read.differs(team()));
    QCOMPARE(read.owner(), QStringLiteral("anna"));
    // Each member is led by a semicolon, the first one too.
    QCOMPARE(read.membersText(), QStringLiteral(";bo;cy"));
    QCOMPARE(read.toString(), QStringLiteral("C:/Sync/Team - /Shared/Team - anna - ;bo;cy - S1"));
}

void tst_SharedFolder::markerWithoutMembersOrStrings()
{
    const SharedFolder alone(QStringLiteral("S2"), QString(), QString(), QString(), {});
    // QDataStream writes a null string as the length ffffffff, which keeps it apart from an empty
    // string of length 0.
    const QByteArray bytes = alone.toByteArray();
    // The id, three null strings, no members.
    QCOMPARE(bytes.toHex(), QByteArray("0000000400530032") + QByteArray("ffffffff").repeated(3) + "00000000");
    const SharedFolder read(bytes);
    QVERIFY(read.isValid());
    QVERIFY(read.members().isEmpty());
    // No members give a null text, which the database test expects to find stored as NULL.
    QVERIFY(read.membersText().isNull());
    QVERIFY(read.localPath().isNull());
}

void tst_SharedFolder::refusesBadMarker_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // The last 20 bytes hold the member count and both members: 4 + 8 + 8. They give way to a
    // count of 2147483647 with nothing behind it, which must be refused and not taken as a size to
    // reserve.
    QByteArray hugeCount = kGolden.left(kGolden.size() - 20);
    hugeCount.append(QByteArray::fromHex("7fffffff"));
    QByteArray oddLength = kGolden;
    // Lowers the first string's length from 4 bytes to 3, which cannot hold whole two-byte
    // characters.
    oddLength[3] = 3;

    QTest::newRow("empty") << QByteArray();
    // Cuts into the last member, so everything before it can be read and the marker must still be
    // refused.
    QTest::newRow("short") << kGolden.left(kGolden.size() - 3);
    QTest::newRow("garbage") << QByteArray("this is not a marker at all");
    QTest::newRow("huge member count") << hugeCount;
    QTest::newRow("odd string length") << oddLength;
    QTest::newRow("oversized") << QByteArray(SharedFolder::MaxMarkerSize + 1, '\0');
    // The bytes are well formed here. Only the null id makes the share invalid.
    QTest::newRow("no share id") << SharedFolder(
        QString(), QStringLiteral("/l"), QStringLiteral("/r"), QStringLiteral("o"), {})
                                        .toByteArray();
}

void tst_SharedFolder::refusesBadMarker()
{
    QFETCH(QByteArray, bytes);
    const SharedFolder read(bytes);
    QVERIFY(!read.isValid());
    // Nothing read before the fault may remain in the object.
    QVERIFY(read.shareId().isEmpty());
    QVERIFY(read.members().isEmpty());
}

void tst_SharedFolder::markerFile()
{
    TempTree tree;
    // A folder without a marker gives an invalid share, the same answer as for a bad one.
    QVERIFY(!SharedFolder::fromMarkerFile(tree.root()).isValid());
    tree.write(QStringLiteral("Team/.harvobox"), kGolden);
    QCOMPARE(SharedFolder::fromMarkerFile(tree.path(QStringLiteral("Team"))).shareId(), QStringLiteral("S1"));
    // A directory that has the marker's name must not be read as a file.
    tree.mkdir(QStringLiteral("Dir/.harvobox"));
    QVERIFY(!SharedFolder::fromMarkerFile(tree.path(QStringLiteral("Dir"))).isValid());
    // The front is a good marker and trailing bytes alone are accepted, so it is the size that
    // refuses this one.
    tree.write(QStringLiteral("Big/.harvobox"), kGolden + QByteArray(SharedFolder::MaxMarkerSize, '\0'));
    QVERIFY(!SharedFolder::fromMarkerFile(tree.path(QStringLiteral("Big"))).isValid());
}

// Equality is local path and remote path, both matched by case. Id, owner and members take no part
// in it.
void tst_SharedFolder::equalityAndSet()
{
    SharedFolder other = team();
    other.setPaths(QStringLiteral("c:/sync/team"), team().remotePath());
    QVERIFY(other != team());
    SharedFolderSet set { team(), other };
    QCOMPARE(set.size(), 2);
    SharedFolder sameOtherId(
        QStringLiteral("S9"), team().localPath(), team().remotePath(), QStringLiteral("x"), {});
    // Equal by paths to a share already in the set, so nothing is added in spite of the other id,
    // owner and members.
    set.insert(sameOtherId);
    QCOMPARE(set.size(), 2);
    // The hash rests on the remote path alone. Equal shares therefore hash alike, while team() and
    // other share a hash and are kept apart by the comparison.
    QCOMPARE(HSync::qHash(team(), 0), (qHash(team().remotePath(), 0) + 0x0AE4A72Bu) ^ 0x400C9u);
}

void tst_SharedFolder::membersAndUpdate()
{
    SharedFolder share = team();
    QVERIFY(!share.addMember(QStringLiteral("bo")));
    QVERIFY(share.addMember(QStringLiteral("bo2")));
    QVERIFY(share.addMember(QStringLiteral("Bo")));
    QVERIFY(share.isMember(QStringLiteral("Bo")));
    share = SharedFolder(QStringLiteral("S1"), QStringLiteral("/l"), QStringLiteral("/r"),
        QStringLiteral("anna"), { QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x") });
    // The name was given twice, and one removal leaves no copy of it. The second removal below
    // finds nothing and returns false.
    QVERIFY(share.removeMember(QStringLiteral("x")));
    QCOMPARE(share.members(), QStringList { "y" });
    QVERIFY(!share.removeMember(QStringLiteral("x")));
    QVERIFY(share.isOwner(QStringLiteral("anna")));
    QVERIFY(!share.isOwner(QStringLiteral("Anna")));
    QCOMPARE(share.localPathAndName(), qMakePair(QStringLiteral("/l"), QStringLiteral("l")));

    SharedFolder other(QStringLiteral("S1"), QStringLiteral("/l"), QStringLiteral("/r"),
        QStringLiteral("bert"), share.members());
    // A different owner does not count as a difference, but one more member does.
    QVERIFY(!share.differs(other));
    other.addMember(QStringLiteral("z"));
    QVERIFY(share.differs(other));
    share.update(other);
    // The update takes over the members and leaves the owner as it was, although the other share
    // names bert.
    QCOMPARE(share.owner(), QStringLiteral("anna"));
    QCOMPARE(share.members(), other.members());
    // The name is what follows the last slash, so a path that ends in one has an empty name.
    QVERIFY(
        SharedFolder(QStringLiteral("S"), QStringLiteral("/a/"), QString(), QString(), {}).name().isEmpty());
}

QTEST_GUILESS_MAIN(tst_SharedFolder)
#include "tst_sharedfolder.moc"
