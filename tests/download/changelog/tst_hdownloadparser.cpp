/*
 * Runs the download parser against a local fake service and checks the job it announces, the rows
 * in the job's database and the warnings. Most tests set a route and call run(), which starts a
 * parser for one folder, waits for startedQueue, stops it and waits until it has deleted itself.
 * The database is opened by rows() after that point, when the parser no longer writes to it.
 * init() resets routes, recorded requests, token mode and folder before each test and data row, so
 * a route has to be set inside the test.
 */
#include "changelog/hdownloadparser.h"
#include "clientcontext.h"
#include "downloadtestsupport.h"
#include "jobs/downloadjobdatabase.h"
#include "temptree.h"

#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

using HDownload::EncounteredError;
using HDownload::HDownloadParser;

namespace {

// For alice this yields four files: a.jpg in revision 4 (10 bytes, not the 20 of revision 3),
// b:c?.jpg, x.jpg and u.jpg, whose path spells the user in capitals. Left out are half.jpg as
// incomplete, gone.jpg as deleted unless its folder is asked for, theirs.jpg as another user's,
// the name "..", and outside.jpg, whose folder Photosx merely starts like Photos.
const QByteArray kChangeLog = R"(<?xml version="1.0"?>
<changelog><path>/alice/PC/Docs/Photos</path>
<file name="a.jpg"><path>/alice/PC/Docs/Photos</path>
  <revision><number>4</number><state>COMPLETED</state><size>10</size><mime>image/jpeg</mime>
    <modified>2020-01-02-T03:04:05Z</modified><created>2019-01-02-T03:04:05Z</created><md5>aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa</md5></revision>
  <revision><number>3</number><state>COMPLETED</state><size>20</size><md5>bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb</md5></revision>
</file>
<file name="b:c?.jpg"><path>/alice/PC/Docs/Photos/sub</path>
  <revision><number>1</number><state>COMPLETED</state><size>5</size><md5>cccccccccccccccccccccccccccccccc</md5></revision></file>
<file name="x.jpg"><path>/alice/PC/Docs/Photos/Trip </path>
  <revision><number>1</number><state>COMPLETED</state><size>6</size><md5>dddddddddddddddddddddddddddddddd</md5></revision></file>
<file name="half.jpg"><path>/alice/PC/Docs/Photos</path>
  <revision><number>2</number><state>INCOMPLETE</state><size>6</size><md5>eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee</md5></revision></file>
<file name="gone.jpg" deleted="true"><path>/alice/PC/Docs/Photos</path>
  <revision><number>1</number><state>COMPLETED</state><size>7</size><md5>ffffffffffffffffffffffffffffffff</md5></revision></file>
<file name="theirs.jpg"><path>/bob/PC/Docs/Photos</path>
  <revision><number>1</number><state>COMPLETED</state><size>8</size><md5>11111111111111111111111111111111</md5></revision></file>
<file name="u.jpg"><path>/ALICE/PC/Docs/Photos</path>
  <revision><number>1</number><state>COMPLETED</state><size>9</size><md5>22222222222222222222222222222222</md5></revision></file>
<file name=".."><path>/alice/PC/Docs/Photos/sub</path>
  <revision><number>1</number><state>COMPLETED</state><size>3</size><md5>33333333333333333333333333333333</md5></revision></file>
<file name="outside.jpg"><path>/alice/PC/Docs/Photosx</path>
  <revision><number>1</number><state>COMPLETED</state><size>3</size><md5>44444444444444444444444444444444</md5></revision></file>
</changelog>
)";

// "uri relativeuri bytes md5 modified" of every row of a job database.
QStringList rows(const DownloadJobDescription &job)
{
    // A connection name of its own, as the one called job.name may still be registered after a job
    // that was kept.
    DownloadJobDatabase db(job.name + QStringLiteral(".check"), job.databasepath);
    // A failed open comes back as a row, so the caller's comparison fails and shows the reason.
    if (db.open_database().code() != Error::NoError)
        return { QStringLiteral("<no database>") };
    QStringList out;
    // At most 1000 rows are read. The second argument is a job id handed back with the files and
    // plays no part here.
    for (const DownloadJobDatabase::File &f : db.pendingFiles(1000, 1).files)
        out.append(QStringLiteral("%1 %2 %3 %4 %5")
                       .arg(f.uri, f.relativeuri)
                       .arg(f.bytes)
                       .arg(f.checksum)
                       .arg(f.modified));
    db.close(false);
    // Sorted, so the expected lists do not depend on the order of insertion. Capitals come first,
    // which puts Trip before a.jpg.
    out.sort();
    return out;
}

} // namespace

class TestHDownloadParser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void readsTheChangeLogInPiecesOfAnySize_data();
    void readsTheChangeLogInPiecesOfAnySize();
    void deletedFilesOfChosenFolders();
    void failedRequestsStillEndTheJob_data();
    void failedRequestsStillEndTheJob();
    void singleFilesOnly();
    void cancelDeletesTheDatabase();

private:
    // What one run left behind. A job with an empty databasepath stands for a run that did not get
    // through.
    struct Run
    {
        DownloadJobDescription job;
        QList<EncounteredError> warnings;
    };
    Run run(const QStringList &includeDeleted = {}, bool keep = true);

    FakeService m_service;
    std::unique_ptr<TempTree> m_tree;
};

void TestHDownloadParser::initTestCase()
{
    // If this fails, Qt Test runs none of the test functions, so they can count on the service
    // being up.
    QVERIFY(downloadtest::startService(m_service));
}

void TestHDownloadParser::init()
{
    apitest::pointRootsAt(m_service.baseUrl());
    // Undoes the "no token" row, which would otherwise make the requests of later rows fail as
    // well.
    apitest::tokenMode().storeRelease(int(apitest::TokenMode::Answer));
    m_service.clearRoutes();
    m_service.clearRequests();
    m_tree = std::make_unique<TempTree>();
}

// Drives one parser from start to self-deletion. With keep false the job is cancelled, and the
// description is still returned so that the caller can look for the file.
TestHDownloadParser::Run TestHDownloadParser::run(const QStringList &includeDeleted, bool keep)
{
    Run result;
    // The parser deletes itself after the stop, so the pointer is a watching one and nothing here
    // deletes it.
    QPointer<HDownloadParser> parser
        = new HDownloadParser(QStringLiteral("alice"), QString(), m_tree->root());
    parser->setIncludeDeletedPaths(includeDeleted);
    parser->addFolder(QStringLiteral("/alice/PC/Docs/Photos"));
    // The spies come before startLoading, because startedQueue can be emitted inside that call, as
    // singleFilesOnly shows.
    QSignalSpy started(parser.data(), &HDownloadParser::startedQueue);
    QSignalSpy committed(parser.data(), &HDownloadParser::committed);
    connect(parser.data(), &HDownloadParser::parseWarning, this,
        [&result](const EncounteredError &e) { result.warnings.append(e); });
    parser->startLoading();
    if (!started.wait(20000))
        return result;
    result.job = started.at(0).at(0).value<DownloadJobDescription>();
    parser->stoprightnow(keep);
    // Watching from here on works because the parser goes away later, from the event loop, and not
    // within stoprightnow.
    QSignalSpy gone(parser.data(), &QObject::destroyed);
    if (!gone.wait(20000))
        return Run();
    // A kept job must have reported committed exactly once. Otherwise the job is blanked, and the
    // caller's checks of its total or path fail.
    if (keep && committed.size() != 1)
        result.job = DownloadJobDescription();
    return result;
}

void TestHDownloadParser::readsTheChangeLogInPiecesOfAnySize_data()
{
    QTest::addColumn<int>("piece");
    // Zero stands for a reply that is not chunked; the other values are the chunk size in bytes.
    QTest::newRow("whole") << 0;
    QTest::newRow("1 byte") << 1;
    QTest::newRow("7 bytes") << 7;
    QTest::newRow("1024 bytes") << 1024;
}

void TestHDownloadParser::readsTheChangeLogInPiecesOfAnySize()
{
    QFETCH(int, piece);
    FakeReply reply = FakeReply::xml(kChangeLog);
    if (piece > 0)
        reply.chunked(piece);
    m_service.route("GET", "/hfs/alice/PC/Docs/Photos?mode=changelog", reply);
    const Run r = run();
    // One request brings the whole tree, the subfolders included.
    QCOMPARE(m_service.requestCount(), 1);
    const FakeRequest sent = m_service.lastRequest();
    QCOMPARE(sent.header("x-hftp-version"), QByteArray("2.4"));
    QCOMPARE(sent.header("Authorization"), QByteArray("Bearer ") + apitest::token().toUtf8());
    QCOMPARE(r.job.uri, QStringLiteral("/alice/PC/Docs/Photos"));
    // The bytes of a.jpg, b:c?.jpg, x.jpg and u.jpg, 30 together.
    QCOMPARE(r.job.total, Count(4, 10 + 5 + 6 + 9));
    // completeBaseName drops just the last suffix: dljdb.1.db.db gives the name dljdb.1.db.
    QCOMPARE(r.job.name, QFileInfo(r.job.databasepath).completeBaseName());
    QVERIFY(r.job.databasepath.startsWith(m_tree->root() + QStringLiteral("/db/jobs/dljdb.")));
    QVERIFY(r.job.databasepath.endsWith(QStringLiteral(".db.db")));
    // The first path is the one on the server and keeps its characters, apart from /ALICE, which
    // becomes /alice. The second is the local one: it starts at the chosen folder's own name, ":"
    // and "?" become "_", and "Trip " loses its trailing space. The last number is the modified
    // time in seconds, 1577934245 for 2020-01-02 03:04:05 UTC, or 0 where the log gives none.
    QCOMPARE(rows(r.job),
        QStringList({
            QStringLiteral(
                "/alice/PC/Docs/Photos/Trip /x.jpg Photos/Trip/x.jpg 6 dddddddddddddddddddddddddddddddd 0"),
            QStringLiteral(
                "/alice/PC/Docs/Photos/a.jpg Photos/a.jpg 10 aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa 1577934245"),
            QStringLiteral("/alice/PC/Docs/Photos/sub/b:c?.jpg Photos/sub/b_c_.jpg 5 "
                           "cccccccccccccccccccccccccccccccc 0"),
            QStringLiteral("/alice/PC/Docs/Photos/u.jpg Photos/u.jpg 9 22222222222222222222222222222222 0"),
        }));
    // Two replaced characters, then the refused "..".
    QVERIFY(r.warnings.size() >= 3);
    QCOMPARE(r.warnings.at(1).replacements, 2);
    QCOMPARE(r.warnings.at(1).characters, QSet<QChar>({ QLatin1Char(':'), QLatin1Char('?') }));
    QCOMPARE(r.warnings.last().skippedFiles, 1);
}

void TestHDownloadParser::deletedFilesOfChosenFolders()
{
    m_service.route("GET", "/hfs/alice/PC/Docs/Photos?mode=changelog", FakeReply::xml(kChangeLog));
    // The folder is spelled in another case than in the log and must match all the same.
    const Run r = run({ QStringLiteral("/ALICE/pc/docs/photos") });
    // The usual four and gone.jpg. The incomplete half.jpg stays out even now.
    QCOMPARE(r.job.total.count, 5);
    QVERIFY(rows(r.job).join(QLatin1Char('\n')).contains(QStringLiteral("Photos/gone.jpg")));
}

void TestHDownloadParser::failedRequestsStillEndTheJob_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("files");
    QTest::newRow("not found") << 0 << 0;
    QTest::newRow("not signed in") << 1 << 0;
    QTest::newRow("no token") << 2 << 0;
    // Files read before the connection broke are kept in the job, not thrown away with the failed
    // request.
    QTest::newRow("cut after two files") << 3 << 2;
    QTest::newRow("a redirect") << 4 << 0;
}

void TestHDownloadParser::failedRequestsStillEndTheJob()
{
    // Picks the failure to set up. Number 2 breaks the token source instead of setting a route,
    // and init() repairs it before the next row.
    QFETCH(int, how);
    QFETCH(int, files);
    const QByteArray path = "/hfs/alice/PC/Docs/Photos?mode=changelog";
    if (how == 0)
        m_service.route("GET", path, FakeReply::xml("<error><code>404</code></error>", 404));
    else if (how == 1)
        m_service.route("GET", path, FakeReply::xml("<error><code>401</code></error>", 401));
    else if (how == 2)
        apitest::tokenMode().storeRelease(int(apitest::TokenMode::Fail));
    else if (how == 3)
        m_service.route("GET", path,
            FakeReply::xml(kChangeLog).droppedAfter(kChangeLog.indexOf("<file name=\"x.jpg\"") + 200));
    else
        m_service.route("GET", path,
            FakeReply::withStatus(302, "<html>moved</html>").header("Location", "https://example.com/"));
    const Run r = run();
    QCOMPARE(r.job.total.count, files);
    // The rows are looked at just where files are expected; for an empty job nothing is said about
    // its database.
    if (files > 0)
        QCOMPARE(rows(r.job).size(), files);
}

void TestHDownloadParser::singleFilesOnly()
{
    SyncManagerMessage::SyncFile f;
    f.name = QStringLiteral("report.pdf");
    // Unlike the path element of a change log, this one includes the file name. The job's uri
    // below is built from the folder part.
    f.remotePath = QStringLiteral("/alice/PC/Docs/report.pdf");
    f.size = 12;
    f.checksum = QStringLiteral("55555555555555555555555555555555");
    QPointer<HDownloadParser> parser
        = new HDownloadParser(QStringLiteral("alice"), QString(), m_tree->root());
    parser->setFiles({ f });
    QSignalSpy started(parser.data(), &HDownloadParser::startedQueue);
    parser->startLoading();
    QCOMPARE(started.size(), 1); // at once: nothing to read
    const auto job = started.at(0).at(0).value<DownloadJobDescription>();
    QCOMPARE(job.uri, QStringLiteral("1 files from /alice/PC/Docs"));
    QCOMPARE(job.total, Count(1, 12));
    parser->stoprightnow(true);
    // Waits for the parser to delete itself, so that the rows are written before they are read.
    QTRY_VERIFY_WITH_TIMEOUT(parser.isNull(), 20000);
    // A file chosen by itself gets its bare name as local path, with no folder in front.
    QCOMPARE(rows(job),
        QStringList {
            QStringLiteral("/alice/PC/Docs/report.pdf report.pdf 12 55555555555555555555555555555555 0") });
    QCOMPARE(m_service.requestCount(), 0);
}

void TestHDownloadParser::cancelDeletesTheDatabase()
{
    m_service.route("GET", "/hfs/alice/PC/Docs/Photos?mode=changelog", FakeReply::xml(kChangeLog));
    const Run r = run({}, false);
    // Without a path the next check would hold for a run that never made a database.
    QVERIFY(!r.job.databasepath.isEmpty());
    QVERIFY(!QFile::exists(r.job.databasepath));
}

QTEST_GUILESS_MAIN(TestHDownloadParser)
#include "tst_hdownloadparser.moc"
