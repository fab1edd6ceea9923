/*
 * Checks how account data and error replies from the service are turned from XML into records.
 * Account tests build a small document, hand it to the User constructor through a stream reader
 * and compare the fields, down to devices, mount points, folders and files. Error replies go
 * through ErrorReply::read(), which takes the raw body. Much of the table data is about input that
 * is cut off, unknown or in the wrong case, where the records must keep a defined content. The
 * last test checks that the records can travel in a QVariant.
 */
#include "errorreply.h"
#include "hftpdevice.h"
#include "hftpmountpoint.h"
#include "hftpuser.h"
#include "replymetatypes.h"

#include <QtTest>

using namespace Hftp;

namespace {

// One account with nested devices and mount points. Names such as name, size, path and user occur
// at several depths, so a reader that mixes up the levels would overwrite a value and fail
// readsAccountWithDevices().
const QByteArray kUser = R"(<?xml version="1.0"?>
<user>
  <username>alice</username><account-type>PREMIUM</account-type><locked>false</locked>
  <capacity>5368709120</capacity><max-devices>5</max-devices><max-mobile-devices>3</max-mobile-devices>
  <usage>1073741824</usage><quota-write-locked>true</quota-write-locked>
  <enable-sync>true</enable-sync><enable-foldershare>True</enable-foldershare>
  <business-name>Acme</business-name><business-role>ADMIN</business-role>
  <device><name>PC1</name><type>LAPTOP</type><sid>s1</sid><size>42</size>
    <modified>2019-05-01-T10:20:30Z</modified><user>alice</user>
    <mountPoint><name>Photos</name><path>/alice/PC1</path><abspath>/alice/PC1/Photos</abspath>
      <size>7</size><modified>2020-01-15-T00:00:00Z</modified><device>PC1</device><user>alice</user>
      <folders><folder name="2019"><path>/alice/PC1/Photos</path></folder></folders>
      <files><file name="a.jpg"/></files>
    </mountPoint>
    <mountPoint><name>Docs</name><deleted/></mountPoint>
  </device>
  <device><name>Phone</name><type>MOBILE</type></device>
</user>)";

User readUser(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return User(reader);
}

// Builds one element, so "read-locked" and "true" give <read-locked>true</read-locked>. The value
// is not escaped and must not contain markup characters. Both places are filled in one arg() call,
// so a percent sign in the value is not expanded again.
QByteArray element(const char *name, const QString &value)
{
    return QStringLiteral("<%1>%2</%1>").arg(QLatin1String(name), value).toUtf8();
}

} // namespace

class TestAccountXml : public QObject
{
    Q_OBJECT

private slots:
    void readsAccountWithDevices();
    void lockCause_data();
    void lockCause();
    void businessRole_data();
    void businessRole();
    void deviceNames();
    void mountpointDeletedByElement();
    void malformedAccountKeepsWhatWasRead();
    void errorReply_data();
    void errorReply();
    void recordsTravelAsMetaTypes();
};

void TestAccountXml::readsAccountWithDevices()
{
    const User user = readUser(kUser);
    QCOMPARE(user.username, QStringLiteral("alice"));
    QCOMPARE(user.accountType, QStringLiteral("PREMIUM"));
    QVERIFY(!user.locked);
    // Above 4294967296, so it does not fit in 32 bits. Cut down to that size it would read as
    // 1073741824.
    QCOMPARE(user.capacity, Q_INT64_C(5368709120));
    QCOMPARE(user.maxDevices, 5);
    QCOMPARE(user.maxMobileDevices, 3);
    QCOMPARE(user.usage, Q_INT64_C(1073741824));
    QVERIFY(user.quotaWriteLocked);
    QVERIFY(user.syncEnabled);
    QVERIFY(!user.folderShareEnabled); // "True" is not "true"
    QCOMPARE(user.businessName, QStringLiteral("Acme"));
    QCOMPARE(user.lockError.code(), Error::NoError);

    QCOMPARE(user.devices.size(), 2);
    const Device &pc = user.devices[0];
    QCOMPARE(pc.name, QStringLiteral("PC1"));
    QCOMPARE(pc.type, QStringLiteral("LAPTOP"));
    QCOMPARE(pc.sid, QStringLiteral("s1"));
    QCOMPARE(pc.size, qint64(42));
    // The service writes a hyphen before the T, as in 2019-05-01-T10:20:30Z, which is not the ISO
    // form. The result has to be in UTC.
    QCOMPARE(pc.modified, QDateTime(QDate(2019, 5, 1), QTime(10, 20, 30), Qt::UTC));
    QCOMPARE(pc.user, QStringLiteral("alice"));
    QCOMPARE(pc.mountPoints.size(), 2);

    const Mountpoint &photos = pc.mountPoints[0];
    QCOMPARE(photos.name, QStringLiteral("Photos"));
    QVERIFY(!photos.deleted);
    // The folder inside this mount point has a path of its own, /alice/PC1/Photos, which must not
    // replace this one.
    QCOMPARE(photos.path, QStringLiteral("/alice/PC1"));
    QCOMPARE(photos.abspath, QStringLiteral("/alice/PC1/Photos"));
    QCOMPARE(photos.size, qint64(7));
    // The seconds since 1970 for 2020-01-15 at midnight UTC. A reading in local time would be off
    // by the zone's offset.
    QCOMPARE(photos.modified.toSecsSinceEpoch(), qint64(1579046400));
    QCOMPARE(photos.device, QStringLiteral("PC1"));
    QCOMPARE(photos.user, QStringLiteral("alice"));
    QCOMPARE(photos.folders.size(), 1);
    QCOMPARE(photos.folders[0].name, QStringLiteral("2019"));
    QCOMPARE(photos.files.size(), 1);
    // An empty deleted element is enough to set the flag; it needs no text.
    QVERIFY(pc.mountPoints[1].deleted);
    QCOMPARE(user.devices[1].name, QStringLiteral("Phone"));
}

// The flag and the cause choose the code together: BREACH_LOCK gives one code for reading and
// another for writing. A cause without a code of its own for that flag falls back to Locked, as
// does one in lower case. A cause with no flag is no lock at all.
void TestAccountXml::lockCause_data()
{
    QTest::addColumn<QString>("flag");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("code");

    QTest::newRow("read breach") << "read-locked"
                                 << "BREACH_LOCK" << int(Error::ReadBrechLock);
    QTest::newRow("read payment") << "read-locked"
                                  << "PAYMENT_LOCK" << int(Error::ReadPaymentLock);
    QTest::newRow("read expire") << "read-locked"
                                 << "EXPIRE_LOCK" << int(Error::ReadExpireLock);
    QTest::newRow("read business") << "read-locked"
                                   << "BUSINESS_LOCK" << int(Error::ReadBusinessLock);
    QTest::newRow("write breach") << "write-locked"
                                  << "BREACH_LOCK" << int(Error::WriteBreachLock);
    QTest::newRow("write payment") << "write-locked"
                                   << "PAYMENT_LOCK" << int(Error::WritePaymentLock);
    QTest::newRow("write expire") << "write-locked"
                                  << "EXPIRE_LOCK" << int(Error::WriteExpireLock);
    QTest::newRow("write business") << "write-locked"
                                    << "BUSINESS_LOCK" << int(Error::WriteBusinessLock);
    QTest::newRow("terminate expire") << "soon-terminate"
                                      << "EXPIRE_LOCK" << int(Error::TerminationExpireLock);
    QTest::newRow("terminate payment") << "soon-terminate"
                                       << "PAYMENT_LOCK" << int(Error::TerminationPaymentLock);
    QTest::newRow("terminate business") << "soon-terminate"
                                        << "BUSINESS_LOCK" << int(Error::Locked);
    QTest::newRow("lower-case cause") << "write-locked"
                                      << "payment_lock" << int(Error::Locked);
    QTest::newRow("unknown cause") << "read-locked"
                                   << "SOMETHING" << int(Error::Locked);
    QTest::newRow("no flag") << ""
                             << "BREACH_LOCK" << int(Error::NoError);
}

void TestAccountXml::lockCause()
{
    QFETCH(QString, flag);
    QFETCH(QString, cause);
    QFETCH(int, code);

    const QByteArray flagXml = flag.isEmpty() ? QByteArray() : element(flag.toLatin1().constData(), "true");
    const QByteArray causeXml = element("locked-cause", cause);
    // The lock is the same whichever of the two elements comes first.
    for (const QByteArray &body : { flagXml + causeXml, causeXml + flagXml }) {
        const User user = readUser("<user><username>u</username>" + body + "</user>");
        QCOMPARE(int(user.lockError.code()), code);
        // The message has to be the one that Error gives for this code when it gets an empty text.
        QVERIFY(user.lockError.message() == Error(Error::ErrorType(code), QString()).message());
    }
}

// The text is compared with its case: ADMIN is 1 and USER is 2, while "admin" and unknown roles
// become 0.
void TestAccountXml::businessRole_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("role");

    QTest::newRow("admin") << "ADMIN" << 1;
    QTest::newRow("user") << "USER" << 2;
    QTest::newRow("lower") << "admin" << 0;
    QTest::newRow("other") << "OWNER" << 0;
}

void TestAccountXml::businessRole()
{
    QFETCH(QString, text);
    QFETCH(int, role);
    QCOMPARE(readUser("<user>" + element("business-role", text) + "</user>").businessRole, role);
}

void TestAccountXml::deviceNames()
{
    const User user = readUser(kUser);
    QCOMPARE(user.deviceNamesText(), QStringLiteral("\"PC1\", \"Phone\""));
    QVERIFY(user.hasDevice(QStringLiteral("pc1"), Qt::CaseInsensitive));
    QVERIFY(!user.hasDevice(QStringLiteral("pc1"), Qt::CaseSensitive));
    QVERIFY(user.hasDevice(QStringLiteral("PC1"), Qt::CaseSensitive));
    QVERIFY(User().deviceNamesText().isEmpty());
    // An account without devices must not match an empty name either.
    QVERIFY(!User().hasDevice(QString(), Qt::CaseInsensitive));
}

// The attribute deleted="true" has no effect; the flag comes from a child element, as in the Docs
// mount point of kUser.
void TestAccountXml::mountpointDeletedByElement()
{
    QXmlStreamReader reader(QByteArray("<mountPoint deleted=\"true\"><name>M</name></mountPoint>"));
    const Mountpoint byAttribute(reader);
    QVERIFY(!byAttribute.deleted);

    // An empty "name" keeps the name read before it.
    QXmlStreamReader device(QByteArray("<device><name>D</name><name/></device>"));
    QCOMPARE(Device(device).name, QStringLiteral("D"));
}

void TestAccountXml::malformedAccountKeepsWhatWasRead()
{
    // Has to be set up before the parsing, since it applies to messages that come later. It also
    // makes the test fail if the message is not logged.
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("User::User.*Error during parsing"));
    // The document ends inside capacity. The fields before it stay, and the lock is still worked
    // out from the flag and the cause although the parsing failed.
    const User user = readUser("<user><username>alice</username><read-locked>true</read-locked>"
                               "<locked-cause>EXPIRE_LOCK</locked-cause><usage>12</usage><capacity>");
    QCOMPARE(user.username, QStringLiteral("alice"));
    QCOMPARE(user.usage, qint64(12));
    QCOMPARE(user.lockError.code(), Error::ReadExpireLock);
}

void TestAccountXml::errorReply_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("cause");

    QTest::newRow("full") << QByteArray(
        "<error><code>404</code><message>Not found</message><reason>r</reason>"
        "<hostname>h1</hostname><x-id>x1</x-id><cause>c</cause></error>")
                          << 404 << "Not found"
                          << "r"
                          << "c";
    QTest::newRow("empty message") << QByteArray("<error><code>409</code><message/></error>") << 409 << ""
                                   << ""
                                   << "";
    // A parse error resets the code from 500 to 0 and puts the parser's text and a fixed reason in
    // place of the service's message. The cause read before the break is kept.
    QTest::newRow("cut after message")
        << QByteArray("<error><code>500</code><message>Boom</message><cause>kept</cause>") << 0
        << "Premature end of document."
        << "client-xml-parse-error"
        << "kept";
    QTest::newRow("not xml") << QByteArray("Bad Gateway") << 0 << "Start tag expected."
                             << "client-xml-parse-error"
                             << "";
    // Well-formed XML without the expected elements is not a parse error, so the fields stay empty
    // and the reason does too.
    QTest::newRow("well-formed html") << QByteArray("<html><body>oops</body></html>") << 0 << ""
                                      << ""
                                      << "";
    // An empty body is not treated as a parse error, unlike the text in the "not xml" row, so a
    // caller gets no reason from it.
    QTest::newRow("no body") << QByteArray() << 0 << ""
                             << ""
                             << "";
    QTest::newRow("code not a number") << QByteArray("<error><code>4o4</code></error>") << 0 << ""
                                       << ""
                                       << "";
    // 2 << 20 is 2097152 blanks; with 7 bytes for the opening tag and 8 for the closing one this
    // makes the 2097167 in the message. The document is well-formed, so it is refused for its size
    // alone.
    QTest::newRow("too large") << QByteArray("<error>" + QByteArray(2 << 20, ' ') + "</error>") << 0
                               << "Error document too large (2097167 bytes)"
                               << "client-xml-parse-error"
                               << "";
}

void TestAccountXml::errorReply()
{
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QString, reason);
    QFETCH(QString, cause);

    const ErrorReply reply = ErrorReply::read(body);
    QCOMPARE(reply.code, code);
    QCOMPARE(reply.message, message);
    QCOMPARE(reply.reason, reason);
    QCOMPARE(reply.cause, cause);
    // The row with code 404 is the one that has a host name and an x-id, so these are compared
    // there.
    if (code == 404) {
        QCOMPARE(reply.hostname, QStringLiteral("h1"));
        QCOMPARE(reply.xId, QStringLiteral("x1"));
    }
}

void TestAccountXml::recordsTravelAsMetaTypes()
{
    register_reply_metatypes();
    // Called twice on purpose, as repeated registration has to do no harm.
    register_reply_metatypes();
    QVERIFY(QMetaType::type("Hftp::User") != QMetaType::UnknownType);
    const QVariant carried = QVariant::fromValue(readUser(kUser));
    const User copy = carried.value<User>();
    // value(0) gives a default record when a list is empty, so a lost level shows up as a failed
    // comparison and not as a crash. The chain goes through the four levels from user to folder.
    QCOMPARE(copy.devices.value(0).mountPoints.value(0).folders.value(0).name, QStringLiteral("2019"));
    QCOMPARE(copy.capacity, Q_INT64_C(5368709120));
}

QTEST_GUILESS_MAIN(TestAccountXml)
#include "tst_accountxml.moc"
