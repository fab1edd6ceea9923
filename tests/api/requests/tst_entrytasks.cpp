/*
 * Tests the requests that act on files and folders inside a backup folder: delete, create, move,
 * and cphash, which copies content the service already holds. Tasks receive full local paths, cut
 * off the local root and address the rest below "/hfs/alice/PC1/Docs". Some tests let the model
 * carry out the request and compare the resulting tree, others use route() to return fixed replies
 * and compare the error code and the number of requests. init() resets the fixture and seeds the
 * same small tree for every row, so expected trees can be written out in full.
 */
#include "cphashtask.h"
#include "createfoldertask.h"
#include "deletedirtask.h"
#include "deletefiletask.h"
#include "hfstestfixture.h"
#include "incompletefilestask.h"
#include "modelisttask.h"
#include "movetask.h"
#include "taskfactory.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Hftp;
using apitest::waitFinished;

namespace {

const QString kUser = QStringLiteral("alice");
// Identifies content on the service. The seeded file x.txt carries it, so a cphash request with
// this checksum finds something to copy.
const QString kMd5 = QStringLiteral("0123456789abcdef0123456789abcdef");

// The relative part has to start with "/" or be empty. An empty one names the backup folder's root
// itself.
QString local(const QString &relative)
{
    return hfstest::localRoot() + relative;
}

FileMetaData fileAt(const QString &relative, const QString &md5 = kMd5, qint64 size = 4)
{
    FileMetaData file;
    file.localPath = local(relative);
    file.checksum = md5;
    file.size = size;
    // The two times differ by one second, so a task that swapped the created and modified headers
    // would be caught.
    file.created = 1556706030; // 2019-05-01 10:20:30 UTC
    file.modified = 1556706031;
    return file;
}

// Starts one of the entry tasks: "file" (delete), "dir" (delete) or "mkdir".
std::unique_ptr<NetworkRequest> startEntryTask(
    const QString &kind, const QString &relative, HNetworkAccessManager *a)
{
    // A file is deleted from its metadata, folders from a path alone. Any kind other than "file"
    // and "dir" creates a folder, including a misspelt one.
    if (kind == QLatin1String("file"))
        return std::unique_ptr<NetworkRequest>(
            start_task<DeleteFileTask>(hfstest::docs(), fileAt(relative), a));
    if (kind == QLatin1String("dir"))
        return std::unique_ptr<NetworkRequest>(
            start_task<DeleteDirTask>(hfstest::docs(), local(relative), a));
    return std::unique_ptr<NetworkRequest>(start_task<CreateFolderTask>(hfstest::docs(), local(relative), a));
}

// Each name has a character with a meaning in a URL or a form, or letters outside ASCII.
// "..hidden.txt" begins with two dots but is no parent segment, so it has to be accepted.
const QStringList kAwkwardNames
    = { QStringLiteral("a&b=c.txt"), QStringLiteral("q?x#y.txt"), QStringLiteral("50%+1.txt"),
          QStringLiteral("sp ace.txt"), QStringLiteral("Grüße 日本.txt"), QStringLiteral("..hidden.txt") };

} // namespace

// Lets a FakeReply be stored in a test data column, which moveReplies_data() needs. The macro has
// to stand outside any namespace.
Q_DECLARE_METATYPE(FakeReply)

class TestEntryTasks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void entryRequestsActOnTheService_data();
    void entryRequestsActOnTheService();
    void awkwardNamesReachExactlyTheirEntry();
    void entryReplies_data();
    void entryReplies();
    void unsafePathsAreRefused_data();
    void unsafePathsAreRefused();
    void moveOnTheService_data();
    void moveOnTheService();
    void moveReplies_data();
    void moveReplies();
    void cphashCopiesStoredContent();
    void cphashRefusals_data();
    void cphashRefusals();
    void cphashRetries_data();
    void cphashRetries();

private:
    hfstest::Fixture m_fx;
    // Holds real files for the tasks that check whether their source exists. It lasts for the
    // whole run, so files made by one row are still there in later ones.
    QTemporaryDir m_files;
};

void TestEntryTasks::initTestCase()
{
    QVERIFY(m_fx.start());
    QVERIFY(m_files.isValid());
}

void TestEntryTasks::init()
{
    // The reset comes first because it would wipe the entries added after it. The resulting tree
    // is "D /a", "D /b" and "F /a/x.txt": adding the file also creates its folder.
    m_fx.reset();
    m_fx.model->addFile(kUser, "PC1", "Docs", "/a/x.txt", kMd5, 4);
    m_fx.model->addFolder(kUser, "PC1", "Docs", "/b");
}

void TestEntryTasks::entryRequestsActOnTheService_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QStringList>("tree");
    // Deleting the only file in "/a" leaves the folder in place. The next row uses dlDir, which
    // takes the folder and the file in it together.
    QTest::newRow("delete file") << "file"
                                 << "/a/x.txt"
                                 << "/hfs/alice/PC1/Docs/a/x.txt?dl=true"
                                 << "DeleteFile /PC1/Docs/a/x.txt" << QStringList({ "D /a", "D /b" });
    QTest::newRow("delete folder with its files") << "dir"
                                                  << "/a"
                                                  << "/hfs/alice/PC1/Docs/a?dlDir=true"
                                                  << "DeleteDir /PC1/Docs" << QStringList({ "D /b" });
    QTest::newRow("create folder") << "mkdir"
                                   << "/b/c"
                                   << "/hfs/alice/PC1/Docs/b/c?mkDir=true"
                                   << "CreateDir /PC1/Docs"
                                   << QStringList({ "D /a", "D /b", "D /b/c", "F /a/x.txt " + kMd5 });
    // The empty path gives a target without a trailing slash. Creating the root that already
    // exists is a success and changes nothing in the tree.
    QTest::newRow("create the root itself")
        << "mkdir"
        << ""
        << "/hfs/alice/PC1/Docs?mkDir=true"
        << "CreateDir /PC1/Docs" << QStringList({ "D /a", "D /b", "F /a/x.txt " + kMd5 });
}

void TestEntryTasks::entryRequestsActOnTheService()
{
    QFETCH(QString, kind);
    QFETCH(QString, relative);
    QFETCH(QString, target);
    QFETCH(QString, description);
    QFETCH(QStringList, tree);
    auto task = startEntryTask(kind, relative, m_fx.access.get());
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    QCOMPARE(task->description(), description);
    const FakeRequest r = m_fx.service.lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    // This is the target before decoding, so the name of the query item and its value are checked
    // exactly as sent.
    QCOMPARE(QString::fromLatin1(r.target), target);
    // The form type is sent although there is no body, as the whole request is in the path and
    // query.
    QCOMPARE(r.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    QVERIFY(r.body.isEmpty());
    QCOMPARE(m_fx.docsTree(), tree);
    QCOMPARE(m_fx.service.requestCount(), 1);
}

// Each name is created, then deleted, as one entry: no character splits the path or adds a query item.
void TestEntryTasks::awkwardNamesReachExactlyTheirEntry()
{
    // For each name a folder is made first, then a file of the same name is seeded in it and
    // deleted. The awkward characters thus stand both in the middle and at the end of a path.
    for (const QString &name : kAwkwardNames) {
        auto made = startEntryTask("mkdir", "/b/" + name, m_fx.access.get());
        QVERIFY(waitFinished(made.get()));
        QCOMPARE(made->lastError().code(), Error::NoError);
        m_fx.model->addFile(kUser, "PC1", "Docs", "/b/" + name + "/" + name, kMd5);
        auto gone = startEntryTask("file", "/b/" + name + "/" + name, m_fx.access.get());
        QVERIFY(waitFinished(gone.get()));
        QCOMPARE(gone->lastError().code(), Error::NoError);
        // A raw "&" in a name would show up here as a second item.
        QCOMPARE(m_fx.service.lastRequest().query.queryItems().size(), 1);
    }
    // Only the files were deleted, so the six new folders remain in addition to the seeded tree.
    QStringList expected { "D /a", "D /b", "F /a/x.txt " + kMd5 };
    for (const QString &name : kAwkwardNames)
        expected << "D /b/" + name;
    std::sort(expected.begin(), expected.end());
    QCOMPARE(m_fx.docsTree(), expected);
    // With true the tree includes deleted entries. There must be one for each name, so every
    // delete hit its own file.
    QCOMPARE(m_fx.docsTree(true).filter(" deleted").size(), kAwkwardNames.size());
}

void TestEntryTasks::entryReplies_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // The bodies differ in the deleted attribute, which decides whether a 200 counts as done.
    const QByteArray error400 = "<error><code>400</code><message>bad path</message></error>";
    const QByteArray liveFile = "<file name=\"x.txt\"><path>/alice/PC1/Docs/a</path></file>";
    const QByteArray liveFolder = "<folder name=\"a\"><path>/alice/PC1/Docs</path></folder>";
    const QByteArray goneFolder = "<folder name=\"a\" deleted=\"true\"><path>/alice/PC1/Docs</path></folder>";
    // For a delete, 404 means the entry is gone already, so the task succeeds with code 0. The
    // "dir" row further down does the same, but for "mkdir" a 404 remains an error.
    QTest::newRow("file already gone") << "file"
                                       << "/a/x.txt" << 404 << QByteArray() << 0 << "";
    // The same 400 reply is a success here and an error in the next row. What differs is the tab
    // in the name, so the task looks at the path as well as the status.
    QTest::newRow("file with a tab refused") << "file"
                                             << "/a/t\tab.txt" << 400 << error400 << 0 << "";
    QTest::newRow("file refused for another reason")
        << "file"
        << "/a/x.txt" << 400 << error400 << int(Error::HfsError) << "";
    QTest::newRow("file not deleted")
        << "file"
        << "/a/x.txt" << 200 << liveFile << int(Error::Incomplete) << "File was not deleted";
    // A reply that cannot be read does not confirm the deletion, hence Incomplete. For "mkdir" an
    // unreadable reply is reported as XmlError.
    QTest::newRow("file reply unreadable")
        << "file"
        << "/a/x.txt" << 200 << QByteArray("<file name=") << int(Error::Incomplete) << "File was not deleted";
    // An empty body is enough for a folder delete, unlike a reply that still shows the folder
    // live.
    QTest::newRow("folder with an empty reply") << "dir"
                                                << "/a" << 200 << QByteArray() << 0 << "";
    QTest::newRow("folder already gone") << "dir"
                                         << "/a" << 404 << QByteArray() << 0 << "";
    QTest::newRow("folder with a control character refused") << "dir"
                                                             << "/a\x01" << 400 << QByteArray() << 0 << "";
    QTest::newRow("folder not deleted")
        << "dir"
        << "/a" << 200 << liveFolder << int(Error::Incomplete) << "Folder was not deleted";
    // The service may answer with a folder that is marked deleted. The task must not report that
    // as created, or the caller would go on to fill it.
    QTest::newRow("new folder deleted on the service")
        << "mkdir"
        << "/a" << 200 << goneFolder << int(Error::Incomplete) << "Folder is deleted";
    QTest::newRow("new folder reply unreadable")
        << "mkdir"
        << "/a" << 200 << QByteArray("<folder name=\"a\"><pa") << int(Error::XmlError) << "";
    QTest::newRow("new folder refused, not retried")
        << "mkdir"
        << "/a" << 500 << QByteArray("<error><code>500</code></error>") << int(Error::HfsError) << "";
    QTest::newRow("new folder already gone 404")
        << "mkdir"
        << "/a" << 404 << QByteArray() << int(Error::DoesNotExist) << "";
}

void TestEntryTasks::entryReplies()
{
    QFETCH(QString, kind);
    QFETCH(QString, relative);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, text);
    // The wildcard catches every path below Docs, so the model is not asked and the fixed reply
    // alone decides the outcome.
    m_fx.service.route("POST", "/hfs/alice/PC1/Docs/*", FakeReply::xml(body, status));
    auto task = startEntryTask(kind, relative, m_fx.access.get());
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
    if (!text.isEmpty())
        QCOMPARE(task->lastError().message(), text);
    // Neither deletes nor folder creation are sent twice, even after the 500.
    QCOMPARE(m_fx.service.requestCount(), 1);
}

void TestEntryTasks::unsafePathsAreRefused_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<ServerPath>("target");
    const ServerPath docs = hfstest::docs();
    // "/home/alice/Docs2" begins with the same characters as the root. Comparing prefixes without
    // checking for a following "/" would accept it and leave "2/x.txt" as the relative path.
    QTest::newRow("beside the root") << "/home/alice/Docs2/x.txt" << docs;
    QTest::newRow("outside the root") << "/etc/passwd" << docs;
    // The text starts with the root and a slash, but ".." leads out to "/home/alice/Other". The
    // check has to look at the segments, not only at the beginning.
    QTest::newRow("climbs out") << "/home/alice/Docs/../Other/x.txt" << docs;
    QTest::newRow("dot segment") << "/home/alice/Docs/./x.txt" << docs;
    QTest::newRow("empty segment") << "/home/alice/Docs/a//x.txt" << docs;
    // "/alice/PC1" + "/Docs/x.txt" would name the backup folder Docs (with dl=true: delete it).
    QTest::newRow("target without a backup folder")
        << "/home/alice/Docs/x.txt" << ServerPath("PC1", QString(), "/home/alice");
}

// No task sends a path that could name an entry of another folder, device or account.
void TestEntryTasks::unsafePathsAreRefused()
{
    QFETCH(QString, path);
    QFETCH(ServerPath, target);
    FileMetaData file = fileAt("/x");
    file.localPath = path;
    // The source file really exists, so the cphash task is turned down because of its path. With
    // no file it could stop at DoesNotExist and hide a missing path check.
    file.sourcePath = m_files.filePath("exists");
    QFile touch(file.sourcePath);
    QVERIFY(touch.open(QIODevice::WriteOnly));
    HNetworkAccessManager *a = m_fx.access.get();
    // A proper path below the root, used as the other end of the two moves. This way the bad path
    // is tried once as source and once as target.
    const QString inside = target.localRoot() + "/a/x.txt";
    std::vector<std::unique_ptr<NetworkRequest>> tasks;
    tasks.emplace_back(start_task<DeleteFileTask>(target, file, a));
    tasks.emplace_back(start_task<DeleteDirTask>(target, path, a));
    tasks.emplace_back(start_task<CreateFolderTask>(target, path, a));
    tasks.emplace_back(start_task<ModeListTask>(path, target, a));
    tasks.emplace_back(start_task<MoveTask>(target, path, inside, false, a));
    tasks.emplace_back(start_task<MoveTask>(target, inside, path, false, a));
    tasks.emplace_back(start_task<CphashTask>(target, file, nullptr, a));
    // This task joins in only for the row whose target has no backup folder name, since that is
    // the fault it is expected to refuse here.
    if (target.backupFolderName().isEmpty())
        tasks.emplace_back(start_task<IncompleteFilesTask>(target, path, a));
    for (const auto &task : tasks) {
        // The tasks were all started before this loop, so the wait runs the event loop until each
        // has reported its end.
        QTRY_VERIFY(task->isFinished());
        // The description is printed on failure because seven or eight different tasks pass
        // through this one line.
        QVERIFY2(task->lastError().code() == Error::InvalidRequest, qPrintable(task->description()));
    }
    QCOMPARE(m_fx.service.requestCount(), 0);
}

void TestEntryTasks::moveOnTheService_data()
{
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QStringList>("tree");
    // The folder column selects the query item: "mv" for a file, "mvDir" for a folder.
    QTest::newRow("file to another folder")
        << "/a/x.txt"
        << "/b/x.txt" << false << "mv" << QStringList({ "D /a", "D /b", "F /b/x.txt " + kMd5 });
    // Sent raw, the "&mv=x" in the new name would become a second mv item and "#" would cut off
    // the rest.
    QTest::newRow("rename to awkward characters")
        << "/a/x.txt"
        << "/a/&mv=x?#50%+ü .txt" << false << "mv"
        << QStringList({ "D /a", "D /b", "F /a/&mv=x?#50%+ü .txt " + kMd5 });
    // The file below the folder moves with it: "/a/x.txt" ends up as "/b/a/x.txt", and "/a" is
    // gone.
    QTest::newRow("folder with its files")
        << "/a"
        << "/b/a" << true << "mvDir" << QStringList({ "D /b", "D /b/a", "F /b/a/x.txt " + kMd5 });
}

void TestEntryTasks::moveOnTheService()
{
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(bool, folder);
    QFETCH(QString, item);
    QFETCH(QStringList, tree);
    std::unique_ptr<MoveTask> task(
        start_task<MoveTask>(hfstest::docs(), local(from), local(to), folder, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    // Remote paths start at the account. The "/hfs" in front belongs to the request address only.
    QCOMPARE(task->sourceRemotePath(), "/alice/PC1/Docs" + from);
    QCOMPARE(task->targetRemotePath(), "/alice/PC1/Docs" + to);
    QCOMPARE(task->description(), "Move /alice/PC1/Docs" + from + " > /alice/PC1/Docs" + to);
    const FakeRequest r = m_fx.service.lastRequest();
    QCOMPARE(r.path, "/hfs/alice/PC1/Docs" + from);
    // Comparing the whole list proves there is exactly one item. Its value is the target's remote
    // path, again without "/hfs".
    QCOMPARE(r.query.queryItems(QUrl::FullyDecoded),
        (QList<QPair<QString, QString>> { { item, "/alice/PC1/Docs" + to } }));
    QCOMPARE(m_fx.docsTree(), tree);
}

void TestEntryTasks::moveReplies_data()
{
    QTest::addColumn<bool>("folder");
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // The task puts the returned path and name together and compares them with letter case, so
    // "X.txt" in place of "x.txt" is InvalidState even though the status was 200.
    QTest::newRow("file put elsewhere by letter case")
        << false << FakeReply::xml("<file name=\"X.txt\"><path>/alice/PC1/Docs/b</path></file>")
        << int(Error::InvalidState)
        << "The returned file-path /alice/PC1/Docs/b/X.txt is not the expected path /alice/PC1/Docs/b/x.txt";
    // Nothing could be read, so path and name are both empty and the text shows just "/" as the
    // returned path.
    QTest::newRow("folder reply unreadable")
        << true << FakeReply::xml("<folder name=\"x.txt\"><pa") << int(Error::InvalidState)
        << "The returned folder-path / is not the expected path /alice/PC1/Docs/b/x.txt";
    // The 2000 spaces make the body longer than the 400 at which the connection is dropped, so the
    // reply cannot arrive whole. The code -1 means that any error will do.
    QTest::newRow("connection lost, not retried")
        << false << FakeReply::xml("<file>" + QByteArray(2000, ' ') + "</file>").droppedAfter(400) << -1
        << "";
    QTest::newRow("service error, not retried")
        << false << FakeReply::xml("<error><code>500</code></error>", 500) << int(Error::HfsError) << "";
    QTest::newRow("target exists") << false << FakeReply::withStatus(409) << int(Error::UnkownError)
                                   << "Constraint violation";
}

void TestEntryTasks::moveReplies()
{
    QFETCH(bool, folder);
    QFETCH(FakeReply, reply);
    QFETCH(int, code);
    QFETCH(QString, text);
    // The route is set on the source path, because a move is posted there and names its target
    // only in the query.
    m_fx.service.route("POST", "/hfs/alice/PC1/Docs/a/x.txt", reply);
    std::unique_ptr<MoveTask> task(start_task<MoveTask>(
        hfstest::docs(), local("/a/x.txt"), local("/b/x.txt"), folder, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    if (code >= 0)
        QCOMPARE(int(task->lastError().code()), code);
    else
        QVERIFY(task->lastError().code() != Error::NoError);
    if (!text.isEmpty())
        QCOMPARE(task->lastError().message(), text);
    // A move goes out once, even if the connection is lost or the service answers 500. cphash
    // behaves differently, as cphashRetries() shows.
    QCOMPARE(m_fx.service.requestCount(), 1);
}

void TestEntryTasks::cphashCopiesStoredContent()
{
    // The file created below is empty while its metadata says 1048576. The headers checked later
    // must therefore come from the metadata and not from the disk.
    FileMetaData file = fileAt("/b/copy.bin", kMd5, 1048576);
    file.sourcePath = m_files.filePath("copy.bin");
    QFile content(file.sourcePath);
    QVERIFY(content.open(QIODevice::WriteOnly));
    content.close();
    auto data = std::make_shared<CphashRequestData>();
    std::unique_ptr<CphashTask> task(start_task<CphashTask>(hfstest::docs(), file, data, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(task->lastError().code(), Error::NoError);
    // The result is the same shared object that was passed in, so the caller can recognise its own
    // request data.
    QCOMPARE(task->result(), data);
    QCOMPARE(task->description(), QStringLiteral("Cphash /PC1/Docs/b/copy.bin"));
    // The task keeps size and path as strings in its metadata, where they can be read after it has
    // finished.
    QCOMPARE(task->metadata().value("cphash-local-size"), QStringLiteral("1048576"));
    QCOMPARE(task->metadata().value("cphash-local-path"), file.localPath);

    const FakeRequest r = m_fx.service.lastRequest();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(QString::fromLatin1(r.target), "/hfs/alice/PC1/Docs/b/copy.bin?cphash=" + kMd5);
    // The times are sent in UTC, and the suffix "Z+00:00" is part of the expected format.
    QCOMPARE(r.header("HCreated"), QByteArray("2019-05-01T10:20:30Z+00:00"));
    QCOMPARE(r.header("HModified"), QByteArray("2019-05-01T10:20:31Z+00:00"));
    QCOMPARE(r.header("HMd5"), kMd5.toLatin1());
    QCOMPARE(r.header("HSize"), QByteArray("1048576"));
    QVERIFY(r.body.isEmpty());
    // Two entries now share one checksum: the content was copied on the service, although the
    // request had no body.
    QCOMPARE(m_fx.docsTree(), QStringList({ "D /a", "D /b", "F /a/x.txt " + kMd5, "F /b/copy.bin " + kMd5 }));
}

void TestEntryTasks::cphashRefusals_data()
{
    QTest::addColumn<QString>("md5");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<bool>("withData");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("requests");
    QTest::newRow("no checksum") << "" << true << true << int(Error::UnkownError) << "Checksum cannot be null"
                                 << 0;
    // This row and the next differ only in the request data. Without it a missing source file ends
    // the task early, with it the service is asked regardless.
    QTest::newRow("file gone") << kMd5 << false << false << int(Error::DoesNotExist) << "" << 0;
    QTest::newRow("file gone but the engine asks") << kMd5 << false << true << 0 << "" << 1;
    // The file is present locally but the service has no such content. That takes one request to
    // find out and is reported as DoesNotExist.
    QTest::newRow("no stored content of that checksum")
        << "ffffffffffffffffffffffffffffffff" << true << false << int(Error::DoesNotExist) << "" << 1;
}

void TestEntryTasks::cphashRefusals()
{
    QFETCH(QString, md5);
    QFETCH(bool, exists);
    QFETCH(bool, withData);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, requests);
    FileMetaData file = fileAt("/b/n.bin", md5);
    // The read path decides; the local path under the fake root never exists.
    file.sourcePath = m_files.filePath(exists ? "present" : "absent");
    // Only "present" is ever created, so "absent" stays missing even though the directory is
    // shared by all rows.
    if (exists) {
        QFile f(file.sourcePath);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The counter runs on through the whole program, so only its change during this task is
    // meaningful.
    const int tokensBefore = apitest::tokenRequests().loadAcquire();
    std::unique_ptr<CphashTask> task(start_task<CphashTask>(hfstest::docs(), file,
        withData ? std::make_shared<CphashRequestData>() : nullptr, m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
    if (!text.isEmpty())
        QCOMPARE(task->lastError().message(), text);
    QCOMPARE(m_fx.service.requestCount(), requests);
    // A task refused locally must not even have asked for a token.
    if (requests == 0)
        QCOMPARE(apitest::tokenRequests().loadAcquire(), tokensBefore);
}

void TestEntryTasks::cphashRetries_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("failures");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("code");
    // The code in the element is given separately from the HTTP status, because the two can differ
    // and the retry rule depends on which one says what.
    const auto error = [](int code, const char *message) {
        return QByteArray("<error><code>") + QByteArray::number(code) + "</code><message>" + message
            + "</message></error>";
    };
    // Nine failures are more than the task will sit through, so the row shows its limit: one first
    // attempt and three repeats make four requests.
    QTest::newRow("500 four times") << 500 << error(500, "x") << 9 << 4 << int(Error::HfsError);
    QTest::newRow("500 once, then copied") << 500 << error(500, "x") << 1 << 2 << 0;
    // A 400 is normally final, as the row after this one shows. It is repeated only when the
    // message names this exception, and then up to the same limit of four.
    QTest::newRow("unique mountpoint clash")
        << 400 << error(400, "com.harvo.backup.errors.UniqueMountPointException: dup") << 9 << 4
        << int(Error::HfsError);
    QTest::newRow("other 400") << 400 << error(400, "bad") << 9 << 1 << int(Error::HfsError);
    // Two failures and then a copy make three requests. The clash is named in the error element,
    // while a bare HTTP 409 without an element, in the last row, is not repeated.
    QTest::newRow("constraint clash in the element")
        << 500 << error(409, "org.hibernate.exception.ConstraintViolationException") << 2 << 3 << 0;
    QTest::newRow("HTTP 409 without element") << 409 << QByteArray() << 9 << 1 << int(Error::UnkownError);
}

void TestEntryTasks::cphashRetries()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, failures);
    QFETCH(int, requests);
    QFETCH(int, code);
    // The handler captures by value, so the count lives behind a shared pointer that its copies
    // have in common.
    auto seen = std::make_shared<int>(0);
    m_fx.service.route("POST", "/hfs/alice/PC1/Docs/b/n.bin?cphash=" + kMd5, [=](const FakeRequest &) {
        // The count goes up before it is compared. With failures at 2, requests one and two get
        // the error and the third gets the file.
        return ++*seen <= failures ? FakeReply::xml(body, status) : FakeReply::xml("<file name=\"n.bin\"/>");
    });
    FileMetaData file = fileAt("/b/n.bin");
    // The file has no source path here. The task still goes ahead because request data is passed,
    // the case shown in cphashRefusals_data().
    std::unique_ptr<CphashTask> task(start_task<CphashTask>(
        hfstest::docs(), file, std::make_shared<CphashRequestData>(), m_fx.access.get()));
    QVERIFY(waitFinished(task.get()));
    QCOMPARE(int(task->lastError().code()), code);
    QCOMPARE(m_fx.service.requestCount(), requests);
}

QTEST_GUILESS_MAIN(TestEntryTasks)
#include "tst_entrytasks.moc"
