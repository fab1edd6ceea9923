#include "abstractnetworkmanagerworker.h"
#include "apisetup.h"
#include "applicationstate.h"
#include "checksummer.h"
#include "clientcontext.h"
#include "hcsettings.h"
#include "ratecontroller.h"
#include "requestsettings.h"
#include "whitelabel.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace Hftp;

namespace {

const char *const ExitChildVariable = "HARVO_TST_EXIT_CHILD";

// Threads of this process whose name is the given one.
int threadsNamed(const QByteArray &name)
{
    int count = 0;
    const QStringList tasks
        = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            ++count;
    }
    return count;
}

// The child: sets the API up, keeps the checksummer busy with a large file,
// burns the other cores, and leaves main while the job runs. Exit code 0 only
// when no checksum thread outlived the application object.
int exitWhileChecksumming(int argc, char **argv)
{
    std::atomic<bool> burning { true };
    std::vector<std::thread> burners;
    {
        QCoreApplication app(argc, argv);
        (void)init("Desktop_Harvo 2.0", "PC", {}); // always no error
        Checksummer::instance()->enqueue(qEnvironmentVariable(ExitChildVariable));
        QDeadlineTimer named(10000);
        while (threadsNamed("checksum") != 1 && !named.hasExpired())
            QThread::msleep(5);
        if (threadsNamed("checksum") != 1)
            return 2;
        for (unsigned i = 0; i < std::thread::hardware_concurrency(); ++i)
            burners.emplace_back([&burning] {
                while (burning.load(std::memory_order_relaxed)) { }
            });
    }
    // A waited-for QThread still runs its last teardown, and leaves the task
    // list only once scheduled again: on a loaded machine that takes a while.
    QDeadlineTimer gone(10000);
    while (threadsNamed("checksum") != 0 && !gone.hasExpired())
        QThread::msleep(5);
    const int left = threadsNamed("checksum");
    burning = false;
    for (std::thread &t : burners)
        t.join();
    return left == 0 ? 0 : 3;
}

} // namespace

class TestApiSetup : public QObject
{
    Q_OBJECT

private slots:
    void setsWhatEveryTaskReads();
    void deviceRenameReachesTheClientContext();
    void exitStopsTheChecksumThread();
};

void TestApiSetup::setsWhatEveryTaskReads()
{
    QVERIFY(!RateController::instance());
    QVERIFY(AbstractNetworkManagerWorker::probeBaseUrl().isEmpty());
    const ServerRoots roots { { "default", { { "default", "https://store.example" } } },
        { "mode", { { "bin", "https://dl.example" } } } };
    QCOMPARE(init("Desktop_Harvo 2.0", QByteArray("B\xc3\xbcro"), roots).code(), Error::NoError);

    QCOMPARE(server_roots(), roots);
    QCOMPARE(user_agent(), QStringLiteral("Desktop_Harvo 2.0"));
    QCOMPARE(device_name(), QByteArray("B\xc3\xbcro"));
    QCOMPARE(buildUrl("/a", { { "mode", "bin" } }, true).toString(),
        QStringLiteral("https://dl.example/hfs/a?mode=bin"));
    // The credential probe goes to the brand's web host without the shell's help.
    QCOMPARE(AbstractNetworkManagerWorker::probeBaseUrl(),
        QUrl(clientcontext::hostUrl(WhiteLabel::instance()->brandWebHost())));
    QVERIFY(!AbstractNetworkManagerWorker::probeBaseUrl().host().isEmpty());

    RateController *rate = RateController::instance();
    QVERIFY(rate);
    QCOMPARE(rate->maxUploads(), 6);
    QCOMPARE(rate->rate(), qint64(0));
    Checksummer *checksummer = Checksummer::instance();
    QVERIFY(checksummer);

    // A second set-up replaces the request settings and keeps the process-wide services
    // and a probe host set in between.
    AbstractNetworkManagerWorker::setProbeBaseUrl(QUrl("https://127.0.0.1:9"));
    QCOMPARE(init("other", "PC", {}).code(), Error::NoError);
    QCOMPARE(RateController::instance(), rate);
    QCOMPARE(Checksummer::instance(), checksummer);
    QCOMPARE(user_agent(), QStringLiteral("other"));
    QCOMPARE(AbstractNetworkManagerWorker::probeBaseUrl(), QUrl("https://127.0.0.1:9"));
    QVERIFY(server_roots().isEmpty());
    QVERIFY(QMetaType::type("Hftp::DownloadFileMetadata") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("Hftp::QStringHash") != QMetaType::UnknownType);
}

void TestApiSetup::deviceRenameReachesTheClientContext()
{
    QCOMPARE(init("Desktop_Harvo 2.0", "PC", {}).code(), Error::NoError);
    clientcontext::setDevice(QStringLiteral("123456789"), QStringLiteral("sid-1"), QStringLiteral("PC"));
    Harvo::ApplicationState hub;
    QVERIFY(QMetaObject::invokeMethod(
        &hub, [h = &hub, arg = QString::fromUtf8("B\xc3\xbcro 2")] { h->DeviceNameChanged(arg); }));
    const clientcontext context = clientcontext::current();
    QCOMPARE(context.device(), QString::fromUtf8("B\xc3\xbcro 2"));
    QCOMPARE(context.clientId(), QStringLiteral("123456789"));
    QCOMPARE(context.sid(), QStringLiteral("sid-1"));
    QCOMPARE(HCSettings::instance()->devName(), QString::fromUtf8("B\xc3\xbcro 2"));
}

// The checksum thread used to run on into static destruction and die inside
// Qt now and then; the application object's end now stops it.
void TestApiSetup::exitStopsTheChecksumThread()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString big = dir.filePath(QStringLiteral("big"));
    QFile file(big);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QVERIFY(file.resize(qint64(64) << 30)); // sparse: read for a long time, stored in no blocks
    file.close();
    for (int run = 0; run < 3; ++run) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(ExitChildVariable), big);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        QVERIFY(child.waitForFinished(60000));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit, child.readAll().constData());
        QCOMPARE(child.exitCode(), 0);
    }
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(ExitChildVariable))
        return exitWhileChecksumming(argc, argv);
    QCoreApplication app(argc, argv);
    TestApiSetup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_apisetup.moc"
