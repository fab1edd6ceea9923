/*
 * Runs the block index against a local fake service and checks that a blocked download makes it
 * ask for the file's current revision and store what comes back. A fresh session is made for each
 * test, with the file in its database at revision 3, while the service answers with revision 7, so
 * the stored number alone tells whether an answer was applied. The service and the worker are
 * started once and shared, so routes and recorded requests are cleared between tests.
 */
#include "../../../api/apitestsupport.h"
#include "blocks/blockindex.h"
#include "hftpworker.h"
#include "sessionfixture.h"

#include <QSignalSpy>
#include <QtTest>

using HSync::Block;
using HSync::BlockIndex;

Q_DECLARE_METATYPE(QVector<SyncManagerMessage::SyncFile>)

// A failed download asks the service for the file's current revision; the
// answer comes later, through the session's client, on the sync thread.
class TestBlockRefresh : public QObject
{
    Q_OBJECT

    FakeService m_service;
    std::unique_ptr<SessionFixture> s;

    // The path goes into the XML unescaped, so it must hold no markup characters.
    static QByteArray fileXml(const QString &path)
    {
        return QStringLiteral(
            "<file name=\"d.txt\" uuid=\"00000000-0000-1000-8000-000000000001\"><abspath>%1"
            "</abspath><currentRevision><number>7</number><state>COMPLETED</state>"
            "<size>11</size><md5>0123456789abcdef0123456789abcdef</md5></currentRevision></file>")
            .arg(path)
            .toUtf8();
    }
    bool storeFileRow()
    {
        HSyncFile row;
        row.setLocalPath(s->local(QStringLiteral("d.txt")));
        row.setRemotePath(s->remote(QStringLiteral("d.txt")));
        row.setRevision(3);
        return s->context->database->insertFile(row);
    }

private slots:
    void initTestCase()
    {
        // QSignalSpy keeps signal arguments as QVariant, so the vector type has to be known to the
        // meta-object system before a spy can record it.
        qRegisterMetaType<QVector<SyncManagerMessage::SyncFile>>();
        QVERIFY(apitest::trustTestCa());
        QVERIFY(m_service.start());
        Hftp::set_token_source_factory([] { return std::make_unique<apitest::ScriptedTokenSource>(); });
        apitest::pointRootsAt(m_service.baseUrl());
        Hftp::set_user_agent("HarvoTest/1.0");
        Hftp::start_worker();
    }
    void cleanupTestCase()
    {
        Hftp::stop_worker();
        Hftp::wait_worker(5000);
    }
    void init()
    {
        s = std::make_unique<SessionFixture>();
        QVERIFY(s->loaded && s->rooted);
        QVERIFY(storeFileRow());
    }
    void cleanup()
    {
        // The index was started with the session's context, so it has to go before the session
        // does.
        BlockIndex::destroyInstance();
        s.reset();
        m_service.clearRoutes();
        m_service.clearRequests();
    }

    void answerRenewsTheRowAndTheRequest()
    {
        m_service.route("GET", "*", FakeReply::xml(fileXml(s->remote(QStringLiteral("d.txt")))));
        QVERIFY(BlockIndex::start(s->context));
        BlockIndex *index = BlockIndex::instance();
        BlockIndex::addBlock(Block(HSync::BlockedDownload, s->remote(QStringLiteral("d.txt"))));
        // The answer needs a running event loop; this macro keeps events flowing until revision 7
        // shows up or 10 seconds have passed.
        QTRY_COMPARE_WITH_TIMEOUT(
            s->context->database->getFileByRemotePath(s->remote(QStringLiteral("d.txt"))).revision(), 7,
            10000);
        const HSyncFile row = s->context->database->getFileByRemotePath(s->remote(QStringLiteral("d.txt")));
        QCOMPARE(row.checksum(), QStringLiteral("0123456789abcdef0123456789abcdef"));
        QCOMPARE(row.remoteSize(), qint64(11));
        QSignalSpy downloads(index, &BlockIndex::TryBlockedDownload);
        qint64 now = 0;
        // The lambda refers to the local variable, so raising now is what the next tick() sees,
        // and the index must not read this clock after the function returns.
        index->setClock([&now] { return now; });
        now += 1;
        index->tick();
        QCOMPARE(downloads.count(), 1);
        // The first index picks the emission, the second its argument.
        const auto files = downloads.at(0).at(0).value<QVector<SyncManagerMessage::SyncFile>>();
        QCOMPARE(files.size(), 1);
        QCOMPARE(files.first().revision, 7);
        QCOMPARE(files.first().localPath, s->local(QStringLiteral("d.txt")));
    }

    void lateAnswerAfterTheIndexIsGone()
    {
        // The delay holds the answer back until destroyInstance() below has run.
        m_service.route("GET", "*", FakeReply::xml(fileXml(s->remote(QStringLiteral("d.txt")))).delayed(300));
        QVERIFY(BlockIndex::start(s->context));
        BlockIndex::addBlock(Block(HSync::BlockedDownload, s->remote(QStringLiteral("d.txt"))));
        BlockIndex::destroyInstance();
        // Proves that the question was really sent; without it an unchanged row would prove
        // nothing.
        QTRY_COMPARE_WITH_TIMEOUT(m_service.requests().size(), 1, 10000);
        // The answer arrives and finds no index: nothing is written, nothing breaks.
        QTest::qWait(1500);
        QCOMPARE(s->context->database->getFileByRemotePath(s->remote(QStringLiteral("d.txt"))).revision(), 3);
        QVERIFY(!BlockIndex::hasBlocks());
    }
};

QTEST_GUILESS_MAIN(TestBlockRefresh)
#include "tst_blockrefresh.moc"
