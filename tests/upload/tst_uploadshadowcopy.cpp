/*
 * Uploads a file that this process cannot open, so that an error handler has to supply a copy and
 * the request is sent from that copy instead. What is stored and what the record says must then
 * fit the copy, even when the live file has changed meanwhile. main() gives up the right to
 * override file permissions and notes the result; initTestCase() skips the class if that failed,
 * and otherwise starts the fake service and the uploader and registers CopyHandler with it.
 */
#include "uploadtestsupport.h"

#include "fileaccessoverride.h"
#include "filetimes.h"
#include "temptree.h"

#include <QMutex>

using namespace hupl;
using namespace uploadtest;

namespace {

const QString Remote = QStringLiteral("/hfs/pc/mail");

bool accessDropped = false;

// Stands in for the shadow-copy handler: a file that cannot be opened gets
// the copy the test makes, and goes back to the uploader at once.
class CopyHandler : public error_handler
{
public:
    // Has to be set before an upload fails to open its file, since calling an empty std::function
    // throws.
    std::function<QString(const uploadrequest_ptr &)> makeCopy;

    QPair<bool, Action> handle(uploadrequest_ptr request, Error error) override
    {
        // A request that already has a source has been through here once. Refusing it the second
        // time keeps an unreadable copy from going round forever.
        if (error.code() != Error::NotOpen || !request->source.isEmpty())
            return { false, None };
        request->source = makeCopy(request);
        QMutexLocker lock(&m_mutex);
        m_due.append(std::make_shared<handled_error>(request));
        return { true, Waiting };
    }
    QList<handled_error_ptr> take_due() override
    {
        QMutexLocker lock(&m_mutex);
        // Takes the list and leaves an empty one in a single step under the lock, so each request
        // is handed back once.
        return std::exchange(m_due, {});
    }
    bool drop(upload_id_t) override { return false; }
    int drop_tag(tag_t) override { return 0; }
    QString name() const override { return QStringLiteral("copy_handler"); }

private:
    QMutex m_mutex;
    QList<handled_error_ptr> m_due;
};

// Writes a file of mode 000 that this process cannot read.
void writeLocked(const TempTree &tree, const QString &name, const QByteArray &data, qint64 stamp)
{
    const QString path = tree.path(name);
    // On a second call the file is still at mode 000, so its owner needs access again before it
    // can be rewritten.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    tree.write(name, data);
    // Comes after the write, which would otherwise move the time again.
    platform::setModificationTime(path, stamp);
    QFile::setPermissions(path, {});
}

} // namespace

class TestUploadShadowCopy : public QObject
{
    Q_OBJECT

    FakeService m_service;
    std::shared_ptr<FakeUploadHandler> m_handler;
    std::shared_ptr<CopyHandler> m_copies = std::make_shared<CopyHandler>();

private slots:
    void initTestCase()
    {
        if (!accessDropped)
            QSKIP("needs root, to lock a file for this process alone");
        QVERIFY(trustTestCa());
        QVERIFY(m_service.start());
        m_handler = serveUploads(m_service);
        QCOMPARE(startUploader(allocateUrl(m_service)).code(), Error::NoError);
        uploadstub::register_error_handler(m_copies);
    }

    void cleanupTestCase() { uploadstub::shutdown(); }
    void cleanup() { m_handler->reset(); }

    void recordDescribesTheCopy_data()
    {
        QTest::addColumn<bool>("changedAfterCopy");
        QTest::addColumn<bool>("brokenCopy");
        QTest::newRow("file as recorded") << false << false;
        // The newer content is for the next scan; what is stored is the copy's.
        QTest::newRow("file changed after its copy") << true << false;
        QTest::newRow("copy shorter than the file") << false << true;
    }

    void recordDescribesTheCopy()
    {
        QFETCH(bool, changedAfterCopy);
        QFETCH(bool, brokenCopy);
        TempTree tree;
        const QByteArray old = content(300 * 1024, 5);
        const QByteArray newer = content(400 * 1024, 6);
        // An hour back, so that even the later change at stamp + 60 lies in the past.
        const qint64 stamp = currentTimeSecs() - 3600;
        const QString name = QStringLiteral("inbox.pst");
        writeLocked(tree, name, old, stamp);
        QFile locked(tree.path(name));
        // If the file could be read, the upload would succeed directly and the handler would never
        // be tried.
        QVERIFY2(!locked.open(QIODevice::ReadOnly), "the file is still readable");

        m_copies->makeCopy = [&](const uploadrequest_ptr &) {
            // The copy is written from the bytes in memory, as the file cannot be read. The broken
            // one has 1000 of 307200 bytes.
            const QString copy
                = tree.write(QStringLiteral("copies/") + name, brokenCopy ? old.left(1000) : old);
            if (changedAfterCopy)
                writeLocked(tree, name, newer, stamp + 60);
            return copy;
        };
        const uploadstub_ptr stub = uploadstub::create();
        Collector reports(stub);
        const upload_id_t id = stub->start(
            uploaddata::from_file(root::create(tree.root(), Remote), tree.path(name))->set_tag(3));
        QTRY_VERIFY_WITH_TIMEOUT(reports.has(id), 20000);
        const Report report = reports.of(id);
        if (brokenCopy) {
            // A short copy must end in an error with nothing stored, not in a truncated file on
            // the service.
            QCOMPARE(report.error.code(), Error::Incomplete);
            QVERIFY(!m_handler->holds(Remote + "/" + name));
            return;
        }
        QCOMPARE(report.error.code(), Error::NoError);
        // A source that is set proves that the upload went through the copy.
        QVERIFY(!report.request->source.isEmpty());
        QCOMPARE(m_handler->content(Remote + "/" + name), old);
        QCOMPARE(report.request->data->md5, md5(old));
        // The size is that of the copy, 307200, also when the live file has grown to 409600.
        QCOMPARE(report.request->data->bytes, qint64(old.size()));
        if (changedAfterCopy)
            QVERIFY(report.request->data->modified != stamp + 60);
        else
            QCOMPARE(report.request->data->modified, stamp);
    }
};

int main(int argc, char **argv)
{
    accessDropped = dropFileAccessOverride();
    QCoreApplication app(argc, argv);
    TestUploadShadowCopy test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_uploadshadowcopy.moc"
