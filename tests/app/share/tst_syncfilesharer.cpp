// Which paths of the file manager's menu name a file of the sync folder on
// the service, and which of the service's share paths make a link the user
// may be sent to.
#include "share/syncfilesharer.h"
#include "shelltestsupport.h"

#include <QtTest>

class tst_SyncFileSharer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void servicePath_data();
    void servicePath();
    void link_data();
    void link();
};

void tst_SyncFileSharer::initTestCase()
{
    // The expected service paths begin with alice, while servicePath is given only the two local
    // paths.
    shelltest::seedSetUpComputer(QStringLiteral("alice"), QStringLiteral("PC1"));
}

void tst_SyncFileSharer::servicePath_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("servicePath");
    const QString root = QStringLiteral("/home/alice/Sync");
    QTest::newRow("a file") << root << "/home/alice/Sync/docs/a.txt"
                            << "/alice/Harvo/Sync/docs/a.txt";
    // The root's own slash must neither double the separator nor stop the match.
    QTest::newRow("root with a slash") << root + "/"
                                       << "/home/alice/Sync/a.txt"
                                       << "/alice/Harvo/Sync/a.txt";
    QTest::newRow("a dot inside") << root << "/home/alice/Sync/./docs/a.txt"
                                  << "/alice/Harvo/Sync/docs/a.txt";
    QTest::newRow("the folder itself") << root << "/home/alice/Sync" << QString();
    // The text begins with the root, but the path resolves to /home/alice/elsewhere.txt, so it has
    // to be resolved before it is compared.
    QTest::newRow("up and out") << root << "/home/alice/Sync/../elsewhere.txt" << QString();
    // "/home/alice/Sync" is a plain prefix of this path too; the match must end at a separator.
    QTest::newRow("a folder beside, same start") << root << "/home/alice/Sync2/a.txt" << QString();
    QTest::newRow("another folder") << root << "/tmp/a.txt" << QString();
    // An empty root must not count as the file system's root, under which every absolute path
    // would fall.
    QTest::newRow("no sync folder") << QString() << "/a.txt" << QString();
}

void tst_SyncFileSharer::servicePath()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(QString, servicePath);
    QCOMPARE(SyncFileSharer::servicePath(root, path), servicePath);
}

void tst_SyncFileSharer::link_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("link");
    const QString base = QStringLiteral("https://www.harvo.example");
    QTest::newRow("a path") << "/s/abc" << base + "/s/abc";
    QTest::newRow("no path") << QString() << QString();
    QTest::newRow("relative") << "s/abc" << QString();
    // It begins with a slash like a good path, but two slashes introduce a host name in a URL
    // reference.
    QTest::newRow("another host") << "//evil.example/s" << QString();
    QTest::newRow("user part") << "@evil.example/s" << QString();
}

void tst_SyncFileSharer::link()
{
    QFETCH(QString, path);
    QFETCH(QString, link);
    QCOMPARE(SyncFileSharer::link(QStringLiteral("https://www.harvo.example"), path), link);
}

QTEST_GUILESS_MAIN(tst_SyncFileSharer)

#include "tst_syncfilesharer.moc"
