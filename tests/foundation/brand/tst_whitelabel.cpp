/*
 * Checks the brand texts and colours, the one shared WhiteLabel object, the shell folder helpers,
 * and how environment variables replace the host names and the links key. Qt Test runs the slots
 * in declaration order, and a slot with a _data partner runs once per row of that table.
 * WhiteLabel and HCSettings are reached through process-wide instances, so state outlives a single
 * test, and cleanup() takes the environment variables away again. No slot before instanceIsOne()
 * calls WhiteLabel::instance(), so its two threads can race for the first call.
 */
#include "hcsettings.h"
#include "whitelabel.h"

#include <QtTest>

#include <atomic>
#include <memory>

class TestWhiteLabel : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void instanceIsOne();
    void photosAppName_data();
    void photosAppName();
    void fixedValues();
    void shellFolder();
    void hosts_data();
    void hosts();
    void linksApiKey();
};

// Set before the first use of the settings, because Qt derives its default settings and data
// locations from these two names.
void TestWhiteLabel::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Harvo"));
    QCoreApplication::setApplicationName(QStringLiteral("HarvoClient"));
}

// Runs after each data row too, so a host set by one row of hosts() does not reach the next.
void TestWhiteLabel::cleanup()
{
    for (const char *name : { "HARVO_SERVICE_HOST", "HARVO_API_HOST", "HARVO_WEB_HOST", "HARVO_DOWNLOAD_HOST",
             "HARVO_LINKS_API_KEY" })
        qunsetenv(name);
}

void TestWhiteLabel::instanceIsOne()
{
    // Atomics: the join inside QThread::wait() is invisible to the thread checker.
    std::atomic<WhiteLabel *> seen[2] = {};
    std::unique_ptr<QThread> threads[2];
    // The index is captured by value because the loop has moved on by the time a thread runs; the
    // array is captured by reference so both threads write into it.
    for (int i = 0; i < 2; ++i)
        threads[i].reset(QThread::create([&seen, i] { seen[i] = WhiteLabel::instance(); }));
    for (auto &thread : threads)
        thread->start();
    // The pointers are read only after both threads have ended; the ten seconds turn a deadlock in
    // instance() into a failure.
    for (auto &thread : threads)
        QVERIFY(thread->wait(10000));
    // Two null pointers would compare equal below, so null is ruled out first.
    QVERIFY(seen[0].load());
    QCOMPARE(seen[0].load(), seen[1].load());
    QCOMPARE(WhiteLabel::instance(), seen[0].load());
}

// Only the exact text "nb" selects the Norwegian name: "NB" and "nb_NO" expect the English one, so
// neither letter case nor a country suffix is forgiven.
void TestWhiteLabel::photosAppName_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nb") << "nb"
                        << "Marvola Foto";
    QTest::newRow("NB") << "NB"
                        << "Marvola Photos";
    QTest::newRow("nb_NO") << "nb_NO"
                           << "Marvola Photos";
    QTest::newRow("en") << "en"
                        << "Marvola Photos";
    QTest::newRow("empty") << ""
                           << "Marvola Photos";
}

// The language goes into the shared HCSettings while the same WhiteLabel object stays in use, so
// the name has to be worked out at each call and not kept from an earlier row.
void TestWhiteLabel::photosAppName()
{
    QFETCH(QString, language);
    QFETCH(QString, expected);
    HCSettings::instance()->setLanguage(language);
    QCOMPARE(WhiteLabel::instance()->photosAppName(), expected);
}

void TestWhiteLabel::fixedValues()
{
    const WhiteLabel *wl = WhiteLabel::instance();
    // The settings location and the log-on entry depend on these.
    QCOMPARE(wl->orgName(), QStringLiteral("Harvo"));
    QCOMPARE(wl->appName(), QStringLiteral("HarvoClient"));
    QCOMPARE(wl->appName2(), wl->appName());
    QCOMPARE(wl->tempDirName(), wl->orgName());
    QCOMPARE(wl->runKeyValueName(), wl->orgName());
    QCOMPARE(wl->productDisplayName(), wl->productName());
    QCOMPARE(wl->labelColour4(), wl->labelColour3());
    // Comparing the id with its own lower-case form requires that it holds no capitals.
    QCOMPARE(wl->brandId(), wl->brandId().toLower());
    // Label and link colours carry a leading #, the helper colours in the next loop do not. The
    // anchored patterns fail if the two forms are mixed up.
    for (const QString &colour :
        { wl->labelColour1(), wl->labelColour2(), wl->labelColour3(), wl->linkColour() })
        QVERIFY2(QRegularExpression("^#[0-9A-Fa-f]{6}$").match(colour).hasMatch(), qPrintable(colour));
    for (const QString &colour :
        { wl->helperColour1(), wl->helperColour2(), wl->helperColour3(), wl->helperColour4() })
        QVERIFY2(QRegularExpression("^[0-9A-Fa-f]{6}$").match(colour).hasMatch(), qPrintable(colour));
    // Pins the length only; other content of the same length would pass.
    QCOMPARE(wl->spareText5().size(), 48);

    // Texts that users, the update check and the sign-in program see.
    const QList<QPair<QString, QString>> texts = {
        { wl->brandShortName(), "Marvola" },
        { wl->brandCode(), "MARVOLA" },
        { wl->productName(), "Marvola Zoziz" },
        { wl->syncFolderName(), "Marvola Zoziz" },
        { wl->brandId(), "marvola" },
        { wl->logFileName(), "harvo.log" },
        { wl->spareText1(), "" },
        { wl->linkColour(), "#295FC7" },
        { wl->labelColour1(), "#bbbbbb" },
        { wl->labelColour2(), "#efefef" },
        { wl->labelColour3(), "#ffffff" },
        { wl->helperColour1(), "5F52BD" },
        { wl->helperColour2(), "5F52BD" },
        { wl->helperColour3(), "45434c" },
        { wl->helperColour4(), "ffffff" },
    };
    for (const auto &text : texts)
        QCOMPARE(text.first, text.second);
}

void TestWhiteLabel::shellFolder()
{
    const QUuid id = WhiteLabel::instance()->shellFolderClsid();
    // A second call has to give the same id; a newly generated one would differ.
    QCOMPARE(id, WhiteLabel::instance()->shellFolderClsid());
    QCOMPARE(id.version(), QUuid::Time);
    QCOMPARE(id.toString(), id.toString().toLower());
    QVERIFY(id.toString().startsWith(QLatin1Char('{')));
    // Forward slashes become back-slashes and the icon index ",0" is appended.
    QCOMPARE(WhiteLabel::shellFolderIcon(QStringLiteral("C:/Program Files/App/app.exe")),
        QStringLiteral("C:\\Program Files\\App\\app.exe,0"));
    // The free function builds on the running program's path, so this line depends on the name of
    // the test executable.
    QVERIFY(shell_folder_icon().endsWith(QStringLiteral("tst_whitelabel,0")));
}

// An empty variable name means that nothing is set. The last three rows hold values that are not a
// plain host with an optional port; they expect the defaults, not a usable part of the value.
void TestWhiteLabel::hosts_data()
{
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("api");
    QTest::addColumn<QString>("web");
    QTest::addColumn<QString>("download");
    QTest::newRow("defaults") << ""
                              << ""
                              << "api.harvo.example"
                              << "www.harvo.example"
                              << "dl.harvo.example";
    QTest::newRow("one group") << "HARVO_API_HOST"
                               << "127.0.0.1:8443"
                               << "127.0.0.1:8443"
                               << "www.harvo.example"
                               << "dl.harvo.example";
    QTest::newRow("every group") << "HARVO_SERVICE_HOST"
                                 << "localhost:9000"
                                 << "localhost:9000"
                                 << "localhost:9000"
                                 << "localhost:9000";
    QTest::newRow("ipv6") << "HARVO_SERVICE_HOST"
                          << "[::1]:9000"
                          << "[::1]:9000"
                          << "[::1]:9000"
                          << "[::1]:9000";
    QTest::newRow("with a path") << "HARVO_WEB_HOST"
                                 << "evil.example/login?x="
                                 << "api.harvo.example"
                                 << "www.harvo.example"
                                 << "dl.harvo.example";
    QTest::newRow("with a user") << "HARVO_SERVICE_HOST"
                                 << "me@evil.example"
                                 << "api.harvo.example"
                                 << "www.harvo.example"
                                 << "dl.harvo.example";
    QTest::newRow("with a scheme") << "HARVO_SERVICE_HOST"
                                   << "http://evil.example"
                                   << "api.harvo.example"
                                   << "www.harvo.example"
                                   << "dl.harvo.example";
}

void TestWhiteLabel::hosts()
{
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, api);
    QFETCH(QString, web);
    QFETCH(QString, download);
    if (!variable.isEmpty()) {
        qputenv(variable.toLatin1().constData(), value.toUtf8());
        // The warnings are expected only for values that isPlainHost() turns down, so the accepted
        // rows must run without one.
        if (!WhiteLabel::isPlainHost(value)) {
            const QByteArray warning
                = "Ignoring " + variable.toLatin1() + ": not a host name with an optional port";
            // Every read of an affected host warns: four for all groups, two for the web host.
            const int reads = variable == QLatin1String("HARVO_SERVICE_HOST") ? 4 : 2;
            // One call swallows one message, and an expected message that does not come fails the
            // test. The counts follow from the four reads below: a bad service host affects all of
            // them, a bad web host only brandWebHost() and upgradeUrl().
            for (int i = 0; i < reads; ++i)
                QTest::ignoreMessage(QtWarningMsg, warning.constData());
        }
    }
    const WhiteLabel *wl = WhiteLabel::instance();
    QCOMPARE(wl->apiHost(), api);
    QCOMPARE(wl->brandWebHost(), web);
    QCOMPARE(wl->host(QStringLiteral("download")), download);
    QCOMPARE(wl->upgradeUrl(), "https://" + web + "/account/upgrade");
}

// The built-in key is read before the variable is set, and the second call must see the variable,
// so the first answer may not be cached.
void TestWhiteLabel::linksApiKey()
{
    QCOMPARE(WhiteLabel::instance()->linksApiKey(), QStringLiteral("pK7wRz2QmT9vLx4NbH6sYc1FgJ8dUe"));
    qputenv("HARVO_LINKS_API_KEY", "local-key");
    QCOMPARE(WhiteLabel::instance()->linksApiKey(), QStringLiteral("local-key"));
}

// Creates a QCoreApplication, so the tests run without a display. The moc file is included because
// the Q_OBJECT class lives in this source file.
QTEST_GUILESS_MAIN(TestWhiteLabel)
#include "tst_whitelabel.moc"
