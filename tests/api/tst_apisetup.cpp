/*
 * Calls the API's init() twice in one process and checks what it leaves behind. The first call
 * fills the request settings and creates the rate controller and the checksummer; the second
 * replaces the settings but keeps both objects.
 */
#include "apisetup.h"
#include "checksummer.h"
#include "ratecontroller.h"
#include "requestsettings.h"

#include <QtTest>

using namespace Hftp;

class TestApiSetup : public QObject
{
    Q_OBJECT

private slots:
    void setsWhatEveryTaskReads();
};

void TestApiSetup::setsWhatEveryTaskReads()
{
    // Holds only while nothing in the process has created the controller, so it has to come before
    // the first init().
    QVERIFY(!RateController::instance());
    const ServerRoots roots { { "default", { { "default", "https://store.example" } } },
        { "mode", { { "bin", "https://dl.example" } } } };
    QCOMPARE(init("Desktop_Harvo 2.0", QByteArray("B\xc3\xbcro"), roots).code(), Error::NoError);

    QCOMPARE(server_roots(), roots);
    QCOMPARE(user_agent(), QStringLiteral("Desktop_Harvo 2.0"));
    QCOMPARE(device_name(), QByteArray("B\xc3\xbcro"));
    // The query item mode=bin selects the root listed under "mode" and "bin" instead of the
    // default one, and the path gains the prefix /hfs.
    QCOMPARE(buildUrl("/a", { { "mode", "bin" } }, true).toString(),
        QStringLiteral("https://dl.example/hfs/a?mode=bin"));

    RateController *rate = RateController::instance();
    QVERIFY(rate);
    QCOMPARE(rate->maxUploads(), 6);
    QCOMPARE(rate->rate(), qint64(0));
    Checksummer *checksummer = Checksummer::instance();
    QVERIFY(checksummer);

    // A second set-up replaces the request settings and keeps the process-wide services.
    QCOMPARE(init("other", "PC", {}).code(), Error::NoError);
    QCOMPARE(RateController::instance(), rate);
    QCOMPARE(Checksummer::instance(), checksummer);
    QCOMPARE(user_agent(), QStringLiteral("other"));
    QVERIFY(server_roots().isEmpty());
    // A lookup by name finds a type only after it has been registered at run time.
    QVERIFY(QMetaType::type("Hftp::DownloadFileMetadata") != QMetaType::UnknownType);
    QVERIFY(QMetaType::type("Hftp::QStringHash") != QMetaType::UnknownType);
}

QTEST_GUILESS_MAIN(TestApiSetup)
#include "tst_apisetup.moc"
