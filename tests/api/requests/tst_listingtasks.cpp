/*
 * Tests the folder listing and the query for incomplete files against a fake file service whose
 * model is refilled before each case. Tests of normal answers let the model reply; tests of broken
 * or unusual answers register a route for the exact path and query, which is then served instead.
 * Each test starts a task with a local folder and its backup root, waits for it to finish and
 * reads the error before the result. The central rule is that a listing is accepted only if the
 * entries parsed match the totals announced in the reply's headers.
 */
#include "hfstestfixture.h"
#include "incompletefilestask.h"
#include "modelisttask.h"
#include "taskfactory.h"

#include <QtTest>

using namespace Hftp;
using apitest::waitFinished;

namespace {

// The URLs and paths written out below contain this name as well, so changing it here alone breaks
// them.
const QString kUser = QStringLiteral("alice");

// Flattens a result into comparable strings, folders before files and each group in result order,
// so a comparison checks order too. Folders show their full path and files only their name, as in
// "D /alice/PC1/Docs/a" and "F top.txt". A deleted entry gets a suffix and so never equals a plain
// one.
QStringList namesOf(const ModeListResult &result)
{
    QStringList names;
    for (const ModeListFolder &folder : result.folders)
        names << "D " + folder.path + (folder.deleted ? " deleted" : "");
    for (const File &file : result.files)
        names << "F " + file.name + (file.deleted ? " deleted" : "");
    return names;
}

// Builds a body with exactly the given numbers of entries: listing(2, 1) holds folder d0 and files
// f0 and f1. The path element of a folder names its parent, and the files are marked COMPLETED.
QByteArray listing(int files, int folders)
{
    QByteArray body = "<list>";
    for (int i = 0; i < folders; ++i)
        body += "<folder name=\"d" + QByteArray::number(i) + "\"><path>/alice/PC1/Docs</path></folder>";
    for (int i = 0; i < files; ++i)
        body += "<file name=\"f" + QByteArray::number(i)
            + "\"><currentRevision><state>COMPLETED</state></currentRevision></file>";
    return body + "</list>";
}

} // namespace

// Lets FakeReply be stored in a test data column. It has to stand at global scope and before the
// first addColumn<FakeReply>().
Q_DECLARE_METATYPE(FakeReply)

class TestListingTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void listsAFolderOfTheService_data();
    void listsAFolderOfTheService();
    void listingIsCheckedAgainstTheTotals_data();
    void listingIsCheckedAgainstTheTotals();
    void awkwardFolderNamesAreListed();
    void incompleteFilesOfTheBackupFolder_data();
    void incompleteFilesOfTheBackupFolder();
    void incompleteFilesFailures_data();
    void incompleteFilesFailures();

private:
    hfstest::Fixture m_fx;
};

void TestListingTasks::initTestCase()
{
    QVERIFY(m_fx.start());
}

void TestListingTasks::init()
{
    m_fx.reset();
    // The expected lists and counts below are written against this tree, so an entry added here
    // has to be added there too.
    m_fx.model->addFile(kUser, "PC1", "Docs", "/top.txt", "m0");
    m_fx.model->addFile(kUser, "PC1", "Docs", "/a/one.txt", "m1");
    m_fx.model->addFile(kUser, "PC1", "Docs", "/a/two.txt", "m2");
    // The last argument makes this file incomplete: the listing of /a leaves it out, while the
    // incomplete query reports it.
    m_fx.model->addFile(kUser, "PC1", "Docs", "/a/busy.txt", "m3", 9, false);
    m_fx.model->addFolder(kUser, "PC1", "Docs", "/a/inner");
    m_fx.model->addFolder(kUser, "PC1", "Docs", "/b");
}

void TestListingTasks::listsAFolderOfTheService_data()
{
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QStringList>("entries");
    // Only direct children are expected: one.txt and two.txt lie in /a and do not appear for the
    // root.
    QTest::newRow("the root itself") << ""
                                     << "/hfs/alice/PC1/Docs?mode=list"
                                     << QStringList(
                                            { "D /alice/PC1/Docs/a", "D /alice/PC1/Docs/b", "F top.txt" });
    // Of the three files in /a only two are expected, because busy.txt is incomplete.
    QTest::newRow("a folder") << "/a"
                              << "/hfs/alice/PC1/Docs/a?mode=list"
                              << QStringList({ "D /alice/PC1/Docs/a/inner", "F one.txt", "F two.txt" });
}

void TestListingTasks::listsAFolderOfTheService()
{
    QFETCH(QString, relative);
    QFETCH(QString, target);
    QFETCH(QStringList, entries);
    // The task gets local paths and works out the service path itself: the local root plus "/a" is
    // requested as /hfs/alice/PC1/Docs/a.
    std::unique_ptr<ModeListTask> task(
        start_task<ModeListTask>(hfstest::localRoot() + relative, hfstest::docs(), m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->description(), QStringLiteral("ModeList"));
    const FakeRequest r = m_fx.service.lastRequest();
    QCOMPARE(r.method, QByteArray("GET"));
    // Compares the whole raw target, so an additional query item would fail the test as well.
    QCOMPARE(QString::fromLatin1(r.target), target);
    QCOMPARE(r.header("Authorization"), "Bearer " + apitest::token().toUtf8());
    QCOMPARE(namesOf(*task->result()), entries);
    // The expected numbers are the totals the reply announced, not a count of what was parsed. For
    // /a they are 2 files and 1 folder, so busy.txt is missing from the total too.
    QCOMPARE(task->result()->expectedFiles, entries.filter("F ").size());
    QCOMPARE(task->result()->expectedFolders, entries.filter("D ").size());
}

void TestListingTasks::listingIsCheckedAgainstTheTotals_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Takes the reply by value and the totals as text, so that a row can also announce something
    // that is no number.
    const auto totals = [](FakeReply reply, const QByteArray &files, const QByteArray &folders) {
        return reply.header("path_list_total_files", files).header("path_list_total_folders", folders);
    };
    QTest::newRow("complete") << totals(FakeReply::xml(listing(3, 2)), "3", "2") << 0 << "";
    // The code alone does not tell the count check from other failures with the same code, so
    // these rows compare the full message too.
    QTest::newRow("a file short") << totals(FakeReply::xml(listing(2, 2)), "3", "2")
                                  << int(Error::UnkownError)
                                  << "Invalid data: expected: 3 files, 2 folders. got: 2 files, 2 folders";
    // The check is for equality, not for a minimum: one folder too many fails just as one file too
    // few does.
    QTest::newRow("more than announced")
        << totals(FakeReply::xml(listing(3, 3)), "3", "2") << int(Error::UnkownError)
        << "Invalid data: expected: 3 files, 2 folders. got: 3 files, 3 folders";
    // Missing headers count as -1, which no listing can match, so even an empty listing without
    // totals is refused.
    QTest::newRow("no totals") << FakeReply::xml(listing(0, 0)) << int(Error::UnkownError)
                               << "Invalid data: expected: -1 files, -1 folders. got: 0 files, 0 folders";
    // Text that is no number is read as 0, and the one file in the body then exceeds it.
    QTest::newRow("totals not numbers")
        << totals(FakeReply::xml(listing(1, 0)), "many", "0") << int(Error::UnkownError)
        << "Invalid data: expected: 0 files, 0 folders. got: 1 files, 0 folders";
    // A truncated body comes out as UnkownError here, whereas the incomplete query below reports
    // XmlError for one. The empty text means that the message is not compared.
    QTest::newRow("cut off") << totals(FakeReply::xml(listing(3, 2)).malformed(), "3", "2")
                             << int(Error::UnkownError) << "";
    QTest::newRow("missing folder") << FakeReply::withStatus(404) << int(Error::DoesNotExist) << "";
    QTest::newRow("silent service") << FakeReply::stalled() << int(Error::Timeout) << "";
}

void TestListingTasks::listingIsCheckedAgainstTheTotals()
{
    QFETCH(FakeReply, reply);
    QFETCH(int, code);
    QFETCH(QString, text);
    // The route includes the query, so it answers the listing of /a and nothing else.
    m_fx.service.route("GET", "/hfs/alice/PC1/Docs/a?mode=list", reply);
    // The listing waits 330 "seconds" for a silent service.
    const apitest::CompressedSeconds fast(code == int(Error::Timeout), 1);
    std::unique_ptr<ModeListTask> task(
        start_task<ModeListTask>(hfstest::localRoot() + "/a", hfstest::docs(), m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
    if (!text.isEmpty())
        QCOMPARE(task->lastError().message(), text);
}

// A folder under another user's sync root is reported under the signed-in user's.
void TestListingTasks::awkwardFolderNamesAreListed()
{
    // Each special character here has a meaning of its own in a URL. Left unescaped, "&mode=ic" or
    // "?" could turn part of the folder name into query items.
    const QString name = QStringLiteral("&mode=ic?#50%+ ü");
    m_fx.model->addFolder(kUser, "PC1", "Docs", "/" + name + "/deeper");
    std::unique_ptr<ModeListTask> task(
        start_task<ModeListTask>(hfstest::localRoot() + "/" + name, hfstest::docs(), m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    // One item, the task's own mode, shows that nothing of the name leaked into the query.
    QCOMPARE(m_fx.service.lastRequest().query.queryItems().size(), 1);
    QCOMPARE(namesOf(*task->result()), QStringList({ "D /alice/PC1/Docs/" + name + "/deeper" }));

    // The totals must be announced here as well, or the count check would reject the reply before
    // its path could be looked at.
    m_fx.service.route("GET", "/hfs/alice/PC1/Docs/b?mode=list",
        FakeReply::xml("<list><folder name=\"s\"><path>/bob/Harvo/Sync/x</path></folder></list>")
            .header("path_list_total_files", "0")
            .header("path_list_total_folders", "1"));
    std::unique_ptr<ModeListTask> shared(
        start_task<ModeListTask>(hfstest::localRoot() + "/b", hfstest::docs(), m_fx.access.get()));
    QVERIFY(waitFinished(shared.get()));
    // The user part changes from bob to alice and the folder's name is appended to its parent
    // path, giving /alice/Harvo/Sync/x/s.
    QCOMPARE(namesOf(*shared->result()), QStringList({ "D /alice/Harvo/Sync/x/s" }));
}

void TestListingTasks::incompleteFilesOfTheBackupFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("the root") << hfstest::localRoot();
    // The query covers the backup root as a whole; the folder passed in changes neither the
    // request nor the files found.
    QTest::newRow("a folder makes no difference") << hfstest::localRoot() + "/a/inner";
}

void TestListingTasks::incompleteFilesOfTheBackupFolder()
{
    QFETCH(QString, folder);
    // A second incomplete file in another branch of the tree, so the result has to reach beyond
    // /a.
    m_fx.model->addFile(kUser, "PC1", "Docs", "/b/half.bin", "m4", 7, false);
    std::unique_ptr<IncompleteFilesTask> task(
        start_task<IncompleteFilesTask>(hfstest::docs(), folder, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->description(), QStringLiteral("Incomplete check"));
    // The task hands back the folder it was given, although the request below goes to the root.
    QCOMPARE(task->folderPath(), folder);
    QCOMPARE(QString::fromLatin1(m_fx.service.lastRequest().target),
        QStringLiteral("/hfs/alice/PC1/Docs?mode=ic"));
    QStringList paths;
    // For files of this result, path is the parent folder, so the name is joined on to get the
    // full path.
    for (const File &file : task->result()->files)
        paths << file.path + "/" + file.name;
    QCOMPARE(paths, QStringList({ "/alice/PC1/Docs/a/busy.txt", "/alice/PC1/Docs/b/half.bin" }));
}

void TestListingTasks::incompleteFilesFailures_data()
{
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<int>("code");
    // The first file element is complete, yet the task still fails: a partly read body does not
    // pass as a short list.
    QTest::newRow("cut off") << FakeReply::xml("<files><file name=\"a\"/><file name=").malformed()
                             << int(Error::XmlError);
    QTest::newRow("missing backup folder") << FakeReply::withStatus(404) << int(Error::DoesNotExist);
    QTest::newRow("not signed in") << FakeReply::withStatus(401) << int(Error::AuthenticationError);
    QTest::newRow("silent service") << FakeReply::stalled() << int(Error::Timeout);
}

void TestListingTasks::incompleteFilesFailures()
{
    QFETCH(FakeReply, reply);
    QFETCH(int, code);
    m_fx.service.route("GET", "/hfs/alice/PC1/Docs?mode=ic", reply);
    // Only the row that expects a timeout gets short seconds; the others keep the normal limit and
    // cannot run into it.
    const apitest::CompressedSeconds fast(code == int(Error::Timeout));
    std::unique_ptr<IncompleteFilesTask> task(
        start_task<IncompleteFilesTask>(hfstest::docs(), hfstest::localRoot(), m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
}

QTEST_GUILESS_MAIN(TestListingTasks)
#include "tst_listingtasks.moc"
