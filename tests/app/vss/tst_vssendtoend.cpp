/*
 * Uploads files that this process cannot read, using the uploader, a separately started copy
 * program and a local fake upload service. Opening the file fails, the registered error handler
 * gets a copy for listed extensions, and the upload goes on from that copy under the original
 * remote name. Other extensions end with the open error. The whole run depends on file permissions
 * binding this process, which main() arranges before the tests start.
 */
#include "../../upload/uploadtestsupport.h"
#include "fileaccessoverride.h"
#include "freeports.h"
#include "records/root.h"
#include "temptree.h"
#include "vss/client.h"
#include "vss/vss_err_wrapper.h"
#include "vss/vss_error_handler.h"
#include "vsstestclient.h"

#include <QProcess>

using namespace hupl;
using namespace uploadtest;

namespace {

const QString Remote = QStringLiteral("/hfs/pc/mail");

// Set once in main() and read in initTestCase(), which skips the tests when it is false.
bool accessDropped = false;

} // namespace

class TestVssEndToEnd : public QObject
{
    Q_OBJECT

    FakeService m_service;
    std::shared_ptr<FakeUploadHandler> m_handler;
    QProcess m_vss;
    std::unique_ptr<TempTree> m_tree;

    // The collector is attached before the upload starts, so an early report is not missed. If
    // none comes within 60 seconds the result is an empty report, and callers have to check its
    // request before using it.
    Report run(const uploaddata_ptr &data)
    {
        const uploadstub_ptr stub = uploadstub::create();
        Collector reports(stub);
        const upload_id_t id = stub->start(data);
        if (!QTest::qWaitFor([&] { return reports.has(id); }, 60000))
            return {};
        return reports.of(id);
    }

private slots:
    void initTestCase()
    {
        if (!accessDropped)
            QSKIP("needs root, to lock a file for this process alone");
        QVERIFY(trustTestCa());
        QVERIFY(m_service.start());
        m_handler = serveUploads(m_service);
        QCOMPARE(startUploader(allocateUrl(m_service)).code(), Error::NoError);

        // Three ports are reserved but the program listens on the second, port + 1, so the client
        // has to get past one that does not answer.
        const int port = freeLoopbackPorts(3);
        QVERIFY(port);
        m_vss.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_vss.start(QStringLiteral(HARVO_VSS_PROGRAM), { "-e", "-p", QString::number(port + 1) });
        QVERIFY(m_vss.waitForStarted(10000));

        m_tree = std::make_unique<TempTree>();
        // Nothing on the first port: the client walks on to the service.
        auto client = testVssClient(m_tree->path(QStringLiteral("copies")), port, 3);
        uploadstub::register_error_handler(std::make_shared<vss_error_handler>(
            std::make_shared<vss_err_wrapper>(vss_err_wrapper::completion(), client)));
    }

    void cleanupTestCase()
    {
        // The uploader stops first, while the copy program it may still be using is running.
        uploadstub::shutdown();
        if (m_vss.state() != QProcess::NotRunning) {
            // A polite stop gets 10 seconds, then the program is killed. The last wait collects
            // it, so that the process object is not destroyed with its program running.
            m_vss.terminate();
            if (!m_vss.waitForFinished(10000))
                m_vss.kill();
            m_vss.waitForFinished(5000);
        }
    }

    void lockedFilesUpload_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("viaCopy");
        QTest::newRow("listed extension") << "Outlook/inbox.pst" << true;
        QTest::newRow("extension not listed") << "Outlook/notes.txt" << false;
    }

    void lockedFilesUpload()
    {
        QFETCH(QString, name);
        QFETCH(bool, viaCopy);
        // 204800 bytes, with a different second argument per row so that the rows do not upload
        // the same content.
        const QByteArray data = content(200 * 1024, viaCopy ? 1 : 2);
        const QString path = m_tree->write(QStringLiteral("mail/") + name, data);
        // With no permission bits left even the owner cannot open the file, unless the process may
        // override file access. The open below proves the lock works; without it the upload could
        // succeed without any copy.
        QVERIFY(QFile::setPermissions(path, {}));
        QFile locked(path);
        QVERIFY2(!locked.open(QIODevice::ReadOnly), "the file is still readable to the client");

        const root_ptr root = root::create(m_tree->path(QStringLiteral("mail")), Remote);
        Report report = run(uploaddata::from_file(root, path)->set_tag(3));
        QVERIFY(report.request);
        if (!viaCopy) {
            QCOMPARE(report.error.code(), Error::NotOpen);
            QVERIFY(!m_handler->holds(Remote + "/" + name));
            return;
        }
        QCOMPARE(report.error.code(), Error::NoError);
        QVERIFY(report.request->source.startsWith(m_tree->path(QStringLiteral("copies/req-"))));
        QCOMPARE(m_handler->content(Remote + "/" + name), data);
        QCOMPARE(report.request->data->md5, md5(data));
        // The upload has ended: its copy goes.
        const QString folder = QFileInfo(report.request->source).path();
        QVERIFY(QFileInfo::exists(folder));
        // The report holds the request, and with it the copy. Letting go of it allows the folder
        // to be removed; the wait leaves time for other holders to finish.
        report = Report();
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(folder), 10000);
    }
};

int main(int argc, char **argv)
{
    accessDropped = dropFileAccessOverride();
    QCoreApplication app(argc, argv);
    TestVssEndToEnd test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vssendtoend.moc"
