/*
 * Checks how the client presents itself to the service: the operating system text, the User-Agent,
 * the request headers, the service URLs and the stored device and server data. The table-driven
 * tests mostly hand values straight to static functions of clientcontext. The later ones work on
 * state shared by the whole process: a setter or an environment variable changes it, and current()
 * is called afterwards to read the outcome. The order matters there, so the context is taken after
 * the change.
 */
#include "clientcontext.h"
#include "hcsettings.h"
#include "tlsconfig.h"
#include "whitelabel.h"

#include <QtTest>

class TestClientContext : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void windowsName_data();
    void windowsName();
    void describeOs_data();
    void describeOs();
    void userAgent_data();
    void userAgent();
    void hostUrl_data();
    void hostUrl();
    void handBuiltHeaders_data();
    void handBuiltHeaders();
    void endpointTableOnALocalService();
    void deviceAndServerReachTheSettings();
    void settingsHandlerMayReadTheContext();
};

void TestClientContext::initTestCase()
{
    QCoreApplication::setOrganizationName("HarvoTest");
    QCoreApplication::setApplicationName("ClientContext");
    QCoreApplication::setApplicationVersion("1.2.3.4");
}

// The version pair picks the name and productType then splits desktop from server: 6.2 with type 1
// is Windows 8, with type 3 it is Windows Server 2012. Pairs such as 6.4 and 10.0 give a fixed
// text, not an empty name.
void TestClientContext::windowsName_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("productType");
    QTest::addColumn<int>("suiteMask");
    QTest::addColumn<int>("serverR2");
    QTest::addColumn<QString>("name");
    QTest::newRow("XP") << 5 << 1 << 1 << 0 << 0 << "Windows XP";
    QTest::newRow("home server") << 5 << 2 << 1 << 0x8000 << 0 << "WWindows Home Server";
    QTest::newRow("2003 R2") << 5 << 2 << 3 << 0x8000 << 1 << "Windows Server 2003";
    QTest::newRow("2003") << 5 << 2 << 3 << 0 << 0 << "Windows Server 2003";
    QTest::newRow("5.0") << 5 << 0 << 1 << 0 << 0 << "Windows Vista";
    QTest::newRow("Vista") << 6 << 0 << 1 << 0 << 0 << "Windows Vista";
    QTest::newRow("2008") << 6 << 0 << 3 << 0 << 0 << "Windows Server 2008";
    QTest::newRow("7") << 6 << 1 << 1 << 0 << 0 << "Windows 7";
    QTest::newRow("2008 R2") << 6 << 1 << 2 << 0 << 0 << "Windows Server 2008 R2";
    QTest::newRow("8") << 6 << 2 << 1 << 0 << 0 << "Windows 8";
    QTest::newRow("2012") << 6 << 2 << 3 << 0 << 0 << "Windows Server 2012";
    QTest::newRow("5.3") << 5 << 3 << 1 << 0 << 0 << "Windows 8.1";
    QTest::newRow("8.1") << 6 << 3 << 1 << 0 << 0 << "Windows 8.1";
    QTest::newRow("2012 R2") << 6 << 3 << 3 << 0 << 0 << "Windows Server 2012 R2";
    QTest::newRow("10") << 10 << 0 << 1 << 0 << 0 << "Unsupported Windows version";
    QTest::newRow("6.4") << 6 << 4 << 1 << 0 << 0 << "Unsupported Windows version";
}

void TestClientContext::windowsName()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, productType);
    QFETCH(int, suiteMask);
    QFETCH(int, serverR2);
    QFETCH(QString, name);
    OsVersionInfo info;
    info.major = major;
    info.minor = minor;
    info.productType = productType;
    info.suiteMask = suiteMask;
    info.serverR2 = serverR2;
    QCOMPARE(clientcontext::windowsName(info), name);
}

// The expected text has three parts with a blank between them: name, major.minor.build and
// architecture. Blanks inside the name become underscores, so the text can still be split at
// blanks.
void TestClientContext::describeOs_data()
{
    QTest::addColumn<int>("major");
    QTest::addColumn<int>("minor");
    QTest::addColumn<int>("build");
    QTest::addColumn<int>("arch");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("archName");
    QTest::addColumn<QString>("text");
    QTest::newRow("8.1 64-bit (also under WOW64)")
        << 6 << 3 << 9600 << 9 << QString() << QString() << "Windows_8.1 6.3.9600 x86_64";
    QTest::newRow("7 32-bit") << 6 << 1 << 7601 << 0 << QString() << QString() << "Windows_7 6.1.7601 x86";
    QTest::newRow("10") << 10 << 0 << 19045 << 9 << QString() << QString()
                        << "Unsupported_Windows_version 10.0.19045 x86_64";
    // A product name and an architecture name that are filled in win over the numbers, which would
    // otherwise give Windows_7 and x86. The version is still printed, so build 0 ends up as 6.1.0.
    QTest::newRow("other system") << 6 << 1 << 0 << 0 << "Debian GNU/Linux 12 (bookworm)"
                                  << "x86_64"
                                  << "Debian_GNU/Linux_12_(bookworm) 6.1.0 x86_64";
}

void TestClientContext::describeOs()
{
    QFETCH(int, major);
    QFETCH(int, minor);
    QFETCH(int, build);
    QFETCH(int, arch);
    QFETCH(QString, product);
    QFETCH(QString, archName);
    QFETCH(QString, text);
    OsVersionInfo info;
    info.major = major;
    info.minor = minor;
    info.build = build;
    info.processorArchitecture = arch;
    info.productName = product;
    info.architectureName = archName;
    QCOMPARE(clientcontext::describeOs(info), text);
}

void TestClientContext::userAgent_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QByteArray>("agent");
    QTest::newRow("blanks become underscores")
        << "Harvo Cloud Backup" << QByteArray("Desktop_Harvo_Cloud_Backup 1.2 Os_1 1.0.0 x86");
    // The four escaped bytes are two characters in UTF-8, which is what ø becomes when its own two
    // UTF-8 bytes are read as Latin-1. The pair has to collapse into one plain o.
    QTest::newRow("mis-decoded o with stroke")
        << QString::fromUtf8("Bj\xc3\x83\xc2\xb8rn") << QByteArray("Desktop_Bjorn 1.2 Os_1 1.0.0 x86");
}

void TestClientContext::userAgent()
{
    QFETCH(QString, product);
    QFETCH(QByteArray, agent);
    QCOMPARE(clientcontext::buildUserAgent(product, "1.2", "Os_1 1.0.0 x86"), agent);
}

// A scheme already in the text is kept, a loopback host with a port gets http, and other hosts get
// https. An extra CA moves the local service to https too, which is why localhost:9000 appears
// twice with different results.
void TestClientContext::hostUrl_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("extraCa");
    QTest::newRow("bare host") << "api.example"
                               << "https://api.example"
                               << "";
    QTest::newRow("local service with its own CA") << "localhost:9000"
                                                   << "https://localhost:9000"
                                                   << "/etc/ssl/local-ca.pem";
    QTest::newRow("remote host with port stays encrypted") << "api.example:8443"
                                                           << "https://api.example:8443"
                                                           << "";
    QTest::newRow("loopback address with port") << "127.0.0.1:8443"
                                                << "http://127.0.0.1:8443"
                                                << "";
    QTest::newRow("localhost with port") << "localhost:9000"
                                         << "http://localhost:9000"
                                         << "";
    // The colons inside the brackets belong to the address, so the port has to be looked for after
    // the closing bracket.
    QTest::newRow("ipv6 loopback with port") << "[::1]:9000"
                                             << "http://[::1]:9000"
                                             << "";
    QTest::newRow("explicit scheme kept") << "https://127.0.0.1:8443"
                                          << "https://127.0.0.1:8443"
                                          << "";
}

void TestClientContext::hostUrl()
{
    QFETCH(QString, host);
    QFETCH(QString, url);
    QFETCH(QString, extraCa);
    // The variable belongs to the process, so its old value is saved. A CA path left behind by one
    // row could change the scheme in later tests, such as endpointTableOnALocalService().
    const QByteArray before = qgetenv(TLSConfig::ExtraCaVariable);
    extraCa.isEmpty() ? qunsetenv(TLSConfig::ExtraCaVariable)
                      : qputenv(TLSConfig::ExtraCaVariable, extraCa.toUtf8());
    const QString made = clientcontext::hostUrl(host);
    // Restored before the comparison, because a failing QCOMPARE returns from the function at
    // once. A null value means the variable was not set, so it is removed again instead of being
    // set to an empty text.
    before.isNull() ? qunsetenv(TLSConfig::ExtraCaVariable) : qputenv(TLSConfig::ExtraCaVariable, before);
    QCOMPARE(made, url);
}

// Without a device name the header must be missing, not empty. The second row has a letter outside
// ASCII to pin the encoding: ü goes out as the UTF-8 bytes c3 bc.
void TestClientContext::handBuiltHeaders_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("sent");
    QTest::newRow("no device, no header") << QString() << false;
    QTest::newRow("utf-8 device") << QString::fromUtf8("B\xc3\xbcro-PC") << true;
}

void TestClientContext::handBuiltHeaders()
{
    QFETCH(QString, device);
    QFETCH(bool, sent);
    clientcontext::setDevice("cid", "sid", device);
    const clientcontext context = clientcontext::current();
    QNetworkRequest request(QUrl("https://api.example/x"));
    QVERIFY(context.setRequestHeaders(request));
    QCOMPARE(request.rawHeader("X-HarvoAPIVersion"), QByteArray("2.2"));
    QCOMPARE(request.rawHeader("User-Agent"), context.userAgent());
    QCOMPARE(request.hasRawHeader("X-Hfs-DeviceName"), sent);
    if (sent)
        QCOMPARE(request.rawHeader("X-Hfs-DeviceName"), device.toUtf8());
    QVERIFY(context.userAgent().startsWith(
        "Desktop_" + WhiteLabel::instance()->productName().replace(' ', '_').toLatin1() + " 1.2.3.4 "));
    QVERIFY(context.userAgent().endsWith(clientcontext::osName().toLatin1()));
}

void TestClientContext::endpointTableOnALocalService()
{
    qputenv("HARVO_SERVICE_HOST", "127.0.0.1:8443");
    const EndpointResult result = clientcontext::current().endpoints();
    const QString local = QStringLiteral("http://127.0.0.1:8443");
    QCOMPARE(result.error.code(), Error::NoError);
    // A list of pairs, not a map, because the group "mode" occurs twice, with "bin" and with
    // "liststream2".
    const QList<QPair<QString, QString>> entries { { "mode", "bin" }, { "umode", "nomultipart" },
        { "default", "default" }, { "tasks", "tasks" }, { "api", "api" }, { "mode", "liststream2" },
        { "brand", "default" } };
    // Adds up the sizes of the groups, which must come to seven. An endpoint that is missing from
    // the list above would not be noticed by the lookups below, but it changes this sum.
    int count = 0;
    for (const auto &group : result.endpoints)
        count += group.size();
    QCOMPARE(count, entries.size());
    for (const auto &entry : entries)
        QCOMPARE(result.endpoints.value(entry.first).value(entry.second), local);
    QCOMPARE(clientcontext::current().allocateUrl(), local + "/files/v1/allocate");
    // With the variable gone, the next current() must give an https address, so the local host may
    // not be remembered from the calls before.
    qunsetenv("HARVO_SERVICE_HOST");
    QVERIFY(clientcontext::current().allocateUrl().startsWith("https://"));
    QVERIFY(!clientcontext::current().allocateUrl().contains("//files"));
}

// Values given to the setters must arrive in HCSettings and in a context taken afterwards. The
// client id is compared with the one the settings hold, not with the literal.
void TestClientContext::deviceAndServerReachTheSettings()
{
    clientcontext::setDevice("client-1", "S-1-5", "Laptop");
    QCOMPARE(HCSettings::instance()->devName(), QStringLiteral("Laptop"));
    QCOMPARE(HCSettings::instance()->sid(), QStringLiteral("S-1-5"));
    clientcontext::setServerUrl("https://store.example");
    clientcontext::setLoggedIn(true);
    const clientcontext context = clientcontext::current();
    QCOMPARE(context.device(), QStringLiteral("Laptop"));
    QCOMPARE(context.sid(), QStringLiteral("S-1-5"));
    QCOMPARE(context.serverUrl(), QStringLiteral("https://store.example"));
    QCOMPARE(context.clientId(), HCSettings::instance()->clientId());
    QVERIFY(context.loggedIn());
}

void TestClientContext::settingsHandlerMayReadTheContext()
{
    // A direct handler of the settings' change signal reads the record while
    // setDevice() saves; it must see the new name and not deadlock.
    QString seen;
    // A direct connection runs the lambda inside the emitting call, so no event loop is needed
    // before seen is checked.
    const auto connection = connect(
        HCSettings::instance(), &HCSettings::settingsChanged, this,
        [&seen] { seen = clientcontext::current().device(); }, Qt::DirectConnection);
    clientcontext::setDevice("client-2", "S-2", "Desk");
    // The lambda holds a reference to the local seen, so it must be disconnected before the
    // function returns. A later settings change would otherwise write to a dead variable.
    disconnect(connection);
    QCOMPARE(seen, QStringLiteral("Desk"));
}

QTEST_GUILESS_MAIN(TestClientContext)
#include "tst_clientcontext.moc"
