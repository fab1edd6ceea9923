/*
 * Checks how a push frame in JSON becomes a notification record: which frames count as valid, how
 * fields and dates are converted, and what texts the record gives for the log. Small builders
 * produce one good upload frame, and most data rows change a single thing in it, so that a failing
 * row points at one rule. A frame can come in as bytes or as text; both ways are compared through
 * a summary of the readable fields. No service or connection takes part, and the test functions do
 * not depend on each other.
 */
#include "notificationsummary.h"
#include "push/hnotification.h"
#include "push/jsonkeys.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using HNote::HNotification;

namespace {

// Written with braces, as QUuid::toString() gives it; the expected log texts contain it in this
// form.
const char *const Uuid = "{1c7a1f40-cb4e-11ef-8000-0242ac120002}";

// Wraps an event under the single key EVENT. Compact output has no space after a colon, and the
// rows that search for pieces such as "U": to insert something there depend on that.
QByteArray frame(const QJsonObject &event)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("EVENT"), event } }).toJson(QJsonDocument::Compact);
}

// Builds the envelope around the details d, which go under D. TS is a string of milliseconds since
// 1970: 1735689600123 is 123 ms after the start of 2025 in UTC.
QJsonObject pathEvent(const QString &st, const QJsonObject &d)
{
    return QJsonObject { { "T", "PATH" }, { "ST", st }, { "TS", "1735689600123" }, { "U", "anna" },
        { "A", "anna" }, { "uuid", QString::fromLatin1(Uuid) }, { "D", d } };
}

// The details of a valid upload. Numbers are sent as strings, and the dates have a dash before the
// T, unlike the usual ISO form.
QJsonObject upload()
{
    return QJsonObject { { "FROM", "/anna/Harvo/Sync/a.txt" }, { "md5", "0123456789abcdef0123456789abcdef" },
        { "size", "42" }, { "revision", "3" }, { "actorDevice", "PC1" },
        { "created", "2025-01-01-T10:00:00Z" }, { "modified", "2025-01-02-T11:30:15Z" } };
}

} // namespace

class tst_HNotification : public QObject
{
    Q_OBJECT

private slots:
    void readsAPathFrame();
    // Qt Test calls a _data function first and then runs the function of the same name once for
    // each of its rows.
    void subtypes_data();
    void subtypes();
    void validity_data();
    void validity();
    void readsMetaAndPhotos();
    void hostileFramesLeaveAnEmptyRecord_data();
    void hostileFramesLeaveAnEmptyRecord();
    void repeatedKeysAreRefused_data();
    void repeatedKeysAreRefused();
    void textReadsAsItsBytes_data();
    void textReadsAsItsBytes();
    void originText_data();
    void originText();
    void dates_data();
    void dates();
    void logTexts();
    void localRecordsAndWriters();
};

void tst_HNotification::readsAPathFrame()
{
    const HNotification n(frame(pathEvent("NEW_UPLOAD", upload())));
    QVERIFY(n.isValid());
    QCOMPARE(n.dataKind(), int(HNotification::Path));
    QCOMPARE(n.subtype(), int(HNotification::Upload));
    QCOMPARE(n.subtypeText(), QStringLiteral("NEW_UPLOAD"));
    QCOMPARE(n.uuid(), QUuid(QString::fromLatin1(Uuid)));
    QCOMPARE(n.time(), QDateTime::fromMSecsSinceEpoch(1735689600123, Qt::UTC));
    QCOMPARE(n.path(), QStringLiteral("/anna/Harvo/Sync/a.txt"));
    QCOMPARE(n.md5(), QStringLiteral("0123456789abcdef0123456789abcdef"));
    QCOMPARE(n.size(), qint64(42));
    QCOMPARE(n.revision(), 3);
    // Read as UTC whatever the local time zone.
    QCOMPARE(n.created(), qint64(1735725600));
    // 2025 starts at 1735689600. One day (86400) and 11:30:15 (41415) later is 1735817415.
    QCOMPARE(n.modified(), qint64(1735817415));
    QCOMPARE(n.origin().device, QStringLiteral("PC1"));
    // The origin joins the actor from A with the device from actorDevice.
    QCOMPARE(n.origin().toString(), QStringLiteral("anna @ PC1"));
    QVERIFY(n.isUpload());
    QVERIFY(n.isUploadOrMoveFile());
    QVERIFY(!n.isMove());
}

// Names are matched in any case, except those in the rows marked exact, which count only in the
// given spelling. Different names may share a code, as a restore and a partial upload both give 3,
// and 0 is the answer for a name that is not known.
void tst_HNotification::subtypes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("code");
    QTest::newRow("restore in any case is an upload") << "rEsToRe" << 3;
    QTest::newRow("partial upload") << "PARTIAL_UPLOAD" << 3;
    QTest::newRow("delete dir lower case") << "delete_dir" << 1;
    QTest::newRow("hard delete file") << "HARD_DELETE_FILE" << 2;
    QTest::newRow("intern copy") << "INTERN_COPY" << 5;
    QTest::newRow("move file") << "MOVE_FILE" << 8;
    QTest::newRow("folder shared") << "FOLDERSHARE_MOUNTED" << 11;
    QTest::newRow("terminated account") << "TERMINATED_ACCOUNT" << 27;
    QTest::newRow("exact: breach locked") << "ACCOUNT_BREACH_LOCKED" << 23;
    QTest::newRow("exact: breach locked, other case") << "account_breach_locked" << 0;
    QTest::newRow("exact: desktop notification") << "DesktopNotification" << 36;
    QTest::newRow("exact: desktop notification, other case") << "DESKTOPNOTIFICATION" << 0;
    QTest::newRow("share invite accepted") << "accept_share_folder_invite" << 30;
    QTest::newRow("unknown") << "SOMETHING" << 0;
    QTest::newRow("empty") << "" << 0;
}

void tst_HNotification::subtypes()
{
    QFETCH(QString, text);
    QFETCH(int, code);
    QCOMPARE(HNotification::subtypeFromText(text), code);
}

void tst_HNotification::validity_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    QJsonObject noMd5 = upload();
    noMd5.remove("md5");
    QJsonObject minusOne = upload();
    // A size of -1 makes the upload invalid, while a missing size is read as 0 and accepted.
    minusOne["size"] = "-1";
    QJsonObject noSize = upload();
    noSize.remove("size");
    // T is compared exactly, unlike most names in ST.
    QJsonObject lowerType = pathEvent("NEW_UPLOAD", upload());
    lowerType["T"] = "path";
    QJsonObject noActor = pathEvent("NEW_UPLOAD", upload());
    noActor.remove("A");
    QJsonObject badUuid = pathEvent("NEW_UPLOAD", upload());
    badUuid["uuid"] = "not-a-uuid";
    // A number is not converted to text: the user counts as missing, and the record needs one.
    QJsonObject numberUser = pathEvent("NEW_UPLOAD", upload());
    numberUser["U"] = 12;
    // Starting a share needs an owner in D, which this event lacks; withOwner adds it and becomes
    // valid.
    const QJsonObject meta { { "T", "META" }, { "ST", "INIT_SHARE_FOLDER" }, { "TS", "1" }, { "U", "anna" },
        { "A", "bo" }, { "uuid", QString::fromLatin1(Uuid) },
        { "D", QJsonObject { { "FROM", "/anna/x" } } } };
    QJsonObject withOwner = meta;
    withOwner["D"] = QJsonObject { { "FROM", "/anna/x" }, { "owner", "bo" } };
    QJsonObject archive = meta;
    archive["ST"] = "ArchiveCompleted";
    // Keeps the D without an owner and is still valid, so the owner is not demanded of every META
    // event.
    QJsonObject locked = meta;
    locked["ST"] = "ACCOUNT_READ_LOCKED";
    // A DELETE with a FROM is valid under PATH, so here it is the type that is refused.
    QJsonObject job = meta;
    job["T"] = "JOB";
    job["ST"] = "DELETE";
    QTest::newRow("upload") << frame(pathEvent("NEW_UPLOAD", upload())) << true;
    QTest::newRow("upload without md5") << frame(pathEvent("NEW_UPLOAD", noMd5)) << false;
    QTest::newRow("upload of size -1") << frame(pathEvent("NEW_UPLOAD", minusOne)) << false;
    QTest::newRow("upload without size is size 0") << frame(pathEvent("NEW_UPLOAD", noSize)) << true;
    // The same details that are refused for an upload: a delete does not need the md5.
    QTest::newRow("delete without md5") << frame(pathEvent("DELETE", noMd5)) << true;
    QTest::newRow("path without FROM") << frame(pathEvent("DELETE", QJsonObject())) << false;
    QTest::newRow("type in lower case") << frame(lowerType) << false;
    QTest::newRow("no actor") << frame(noActor) << false;
    QTest::newRow("bad uuid") << frame(badUuid) << false;
    QTest::newRow("user of another JSON type") << frame(numberUser) << false;
    QTest::newRow("share initiated without owner") << frame(meta) << false;
    QTest::newRow("share initiated with owner") << frame(withOwner) << true;
    QTest::newRow("archive completed never arrives") << frame(archive) << false;
    QTest::newRow("account locked") << frame(locked) << true;
    QTest::newRow("job") << frame(job) << false;
}

void tst_HNotification::validity()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    QCOMPARE(HNotification(json).isValid(), valid);
}

void tst_HNotification::readsMetaAndPhotos()
{
    const QJsonObject meta { { "T", "META" }, { "ST", "UNSHARE_SHARED_FOLDER" }, { "TS", "5" },
        { "U", "anna" }, { "A", "bo" }, { "uuid", QString::fromLatin1(Uuid) },
        { "D",
            QJsonObject { { "FROM", "/anna/Harvo/Sync/S1" }, { "owner", "bo" }, { "members", "anna,cy" },
                { "shareId", "S-1" }, { "userRemoved", 7 }, { "checksums", QJsonArray { "a", "b" } },
                { "actorName", "Bo B." } } } };
    const HNotification m(frame(meta));
    QVERIFY(m.isValid());
    QVERIFY(m.isShareUnshared());
    QCOMPARE(m.path(), QStringLiteral("/anna/Harvo/Sync/S1"));
    // Sent as shareId, and found here under another case. This matters for the USERREMOVED check
    // below, which would otherwise pass for any key spelled differently.
    QCOMPARE(m.meta().value("SHAREID"), QStringLiteral("S-1"));
    QCOMPARE(m.meta().value("members"), QStringLiteral("anna,cy"));
    // Taken only when of the named JSON type.
    QVERIFY(!m.meta().contains("USERREMOVED"));
    QCOMPARE(m.checksums(), QStringList({ "a", "b" }));
    QCOMPARE(m.actorName(), QStringLiteral("Bo B."));
    // The values in brackets are the path, the owner and the share id.
    QCOMPARE(m.toString(),
        QStringLiteral(" Meta event Share unshared /anna/Harvo/Sync/S1 - [/anna/Harvo/Sync/S1] [bo] [S-1]"));

    const QJsonObject photos { { "T", "PHOTOS" }, { "ST", "DesktopNotification" }, { "TS", "5" },
        { "U", "anna" }, { "A", "service" }, { "uuid", QString::fromLatin1(Uuid) },
        { "D",
            QJsonObject { { "share_uri", "https://example.invalid/s" },
                { "messages", QJsonObject { { "de", "Hallo" }, { "fr", 3 } } } } } };
    const HNotification p(frame(photos));
    QVERIFY(p.isValid());
    QCOMPARE(p.message("de"), QStringLiteral("Hallo"));
    // A language that was not sent and one whose value is not a string (fr is the number 3) both
    // give an empty text.
    QCOMPARE(p.message("sv"), QString());
    QCOMPARE(p.message("fr"), QString());
    QCOMPARE(p.messageLink(), QStringLiteral("https://example.invalid/s"));
}

void tst_HNotification::hostileFramesLeaveAnEmptyRecord_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("not JSON") << QByteArray("{\"EVENT\":");
    QTest::newRow("an array") << QByteArray("[1,2]");
    // The key is matched exactly: event in lower case is not EVENT.
    QTest::newRow("EVENT missing") << QByteArray("{\"event\":{}}");
    QTest::newRow("EVENT empty") << QByteArray("{\"EVENT\":{}}");
    QTest::newRow("EVENT a string") << QByteArray("{\"EVENT\":\"x\"}");
    // Far beyond the nesting depth that Qt's JSON parser accepts, and never closed.
    QTest::newRow("deep nesting") << QByteArray(100000, '[');
    // The length is given because of the zero byte: without it the array would end after two
    // bytes.
    QTest::newRow("bytes") << QByteArray("\xff\xfe\x00\x01", 4);
}

// Being invalid is not enough: the record must also have taken nothing over from the frame.
void tst_HNotification::hostileFramesLeaveAnEmptyRecord()
{
    QFETCH(QByteArray, json);
    const HNotification n(json);
    QVERIFY(!n.isValid());
    QCOMPARE(n.dataKind(), 0);
    QVERIFY(n.uuid().isNull());
    QVERIFY(n.path().isEmpty());
}

void tst_HNotification::repeatedKeysAreRefused_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("valid");
    const QByteArray good = frame(pathEvent("NEW_UPLOAD", upload()));
    // Inserts in front of the first match of the search text, which also picks the object: "U":
    // lies in EVENT and "md5": in D. The inserted members end in a comma, so the frame stays
    // well-formed. Each call works on its own copy of the good frame.
    auto with = [&good](const char *at, const char *insert) {
        QByteArray out = good;
        return out.insert(out.indexOf(at), insert);
    };
    QTest::newRow("as sent") << good << true;
    // Position 1 is just behind the opening brace, so the repeat is at the outermost level.
    QTest::newRow("EVENT twice") << QByteArray(good).insert(1, "\"EVENT\":{},") << false;
    QTest::newRow("user twice") << with("\"U\":", "\"U\":\"anna\",") << false;
    QTest::newRow("user twice, once escaped") << with("\"U\":", "\"\\u0055\":\"anna\",") << false;
    QTest::newRow("md5 twice in D") << with("\"md5\":", "\"md5\":\"x\",") << false;
    // Only keys within one object count as repeats; EVENT and D may both have a U.
    QTest::newRow("a key of D named as one of EVENT") << with("\"md5\":", "\"U\":\"x\",") << true;
    // The strings in the array are values although they look like keys, and the two objects in it
    // have one "a" each.
    QTest::newRow("key names as values") << with("\"md5\":", "\"note\":[\"U\",\"U\",{\"a\":1},{\"a\":2}],") << true;
    // The value contains escaped quotes around md5, followed by a colon and a brace. A scan that
    // took an escaped quote for the end of the string would see a second md5 key here.
    QTest::newRow("quotes, braces and commas in values")
        << with("\"md5\":", "\"x\":\"\\\",\\\"md5\\\":{,\",") << true;
    // Forty different keys, each with an object of its own. The inner "k" occurs forty times, but
    // only once per object.
    QByteArray wide;
    for (int i = 0; i < 40; ++i)
        wide += "\"k" + QByteArray::number(i) + "\":{\"k\":" + QByteArray::number(i) + "},";
    QTest::newRow("a wide D") << with("\"md5\":", wide) << true;
    // Repeats the last of the forty keys; the next row repeats the first, with the extra one
    // standing in front of all the others.
    QTest::newRow("a key twice in a wide D") << with("\"md5\":", wide + "\"k39\":0,") << false;
    QTest::newRow("a key twice among the first of a wide D") << with("\"md5\":", "\"k0\":0," + wide) << false;
    // The same letter once as its two UTF-8 bytes and once as an escape, so both are one key.
    QTest::newRow("a key beyond ASCII twice") << with("\"md5\":", "\"\xc3\xa4\":1,\"\\u00e4\":2,") << false;
}

// Qt's reader leaks for every repeated key: such a frame is never parsed,
// here either. The key check's own answer shows a refusal is the repeat's.
void tst_HNotification::repeatedKeysAreRefused()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, valid);
    // Shows that a row expected to pass is proper JSON for Qt's parser too, so that a refusal
    // there would be the key check's doing.
    if (valid)
        QVERIFY2(QJsonDocument::fromJson(json).isObject(), json.constData());
    QCOMPARE(HNote::repeatsKeys(json), !valid);
    QCOMPARE(HNotification(json).isValid(), valid);
}

// The socket gives frames as text, read in one pass where the frame allows
// it and the long way otherwise: either way a frame gives the record its
// UTF-8 bytes give.
void tst_HNotification::textReadsAsItsBytes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    const QString good = QString::fromUtf8(frame(pathEvent("NEW_UPLOAD", upload())));
    auto with = [&good](const char *at, const QString &insert) {
        QString out = good;
        return out.insert(out.indexOf(QLatin1String(at)), insert);
    };
    QString wide;
    // arg() replaces both places of %1, giving "k3":3 for i = 3.
    for (int i = 0; i < 40; ++i)
        wide += QStringLiteral("\"k%1\":%1,").arg(i);
    const QString uuid = QStringLiteral(",\"uuid\":\"%1\"").arg(QLatin1String(Uuid));
    // The uuid is already filled in, so %1 for T and %2 for ST are the only places left for the
    // later arg() calls.
    const QString event
        = QStringLiteral("\"T\":\"%1\",\"ST\":\"%2\",\"TS\":\"1\",\"U\":\"anna\",\"A\":\"bob\"") + uuid;

    QTest::newRow("as sent") << good << true;
    QTest::newRow("spaces around and between") << QStringLiteral(" \r\n")
            + QString(good).replace(QLatin1String("\":"), QLatin1String("\" :\t"))
            + QStringLiteral("\n ") << true;
    QTest::newRow("escapes in a value") << QString(good).replace(QLatin1String("\"/anna/Harvo/Sync/a.txt\""),
        QLatin1String("\"\\/anna\\/\\u00e9\\\"q\\\"\\\\\\n\\t.txt\""))
                                        << true;
    // The same character twice: plain in the text and as an escaped surrogate pair.
    QTest::newRow("beyond ASCII, plain and escaped")
        << with("\"md5\":", QStringLiteral("\"note\":\"B\u00f6b \U0001F600 \\ud83d\\ude00\",")) << true;
    QTest::newRow("numbers, literals and nesting")
        << with("\"md5\":", QStringLiteral("\"n\":[-12,0,1.5e3,-0.25,true,false,null,[],{},[{\"a\":[1]}]],"))
        << true;
    QTest::newRow("a wide object") << with("\"md5\":", wide) << true;
    // The key reads Ux once its escape is resolved, which is not a repeat of U.
    QTest::newRow("an escaped key") << with("\"U\":", QStringLiteral("\"\\u0055x\":\"anna\",")) << true;
    // Strict JSON wants such a character escaped, but the frame is expected to be accepted.
    QTest::newRow("a raw control character")
        << with("\"md5\":", QStringLiteral("\"x\":\"a\u0001b\",")) << true;
    // A lone surrogate has no UTF-8 form, so toUtf8() must put something else in its place. The
    // two readings have to agree all the same.
    QTest::newRow("a lone surrogate")
        << with("\"md5\":", QStringLiteral("\"x\":\"a") + QChar(0xd800) + QStringLiteral("b\",")) << true;
    // A hundred levels, all closed, are accepted, unlike the hundred thousand open ones among the
    // hostile frames.
    QTest::newRow("deep nesting") << with(
        "\"md5\":", QStringLiteral("\"x\":") + QString(100, '[') + QString(100, ']') + ',')
                                  << true;
    // A number as shareId and foreign elements among the checksums do not make the frame invalid,
    // but both readings must treat them alike.
    QTest::newRow("meta with checksums")
        << QStringLiteral("{\"EVENT\":{") + event.arg("META", "INIT_SHARE_FOLDER")
            + QStringLiteral(
                ",\"D\":{\"owner\":\"bob\",\"shareId\":7,\"FROM\":\"/anna/S\",\"checksums\":[\"a\",1,"
                "{\"x\":\"y\"},\"b\"],\"actorName\":\"Bob B.\"}}}")
        << true;
    QTest::newRow("photos with messages") << QStringLiteral("{\"EVENT\":{")
            + event.arg("PHOTOS", "DesktopNotification")
            + QStringLiteral(
                ",\"D\":{\"share_uri\":\"https://x/s\",\"messages\":{\"en\":\"hi\",\"de\":\"hallo\","
                "\"fr\":3}}}}") << true;

    QTest::newRow("a key repeated") << with("\"U\":", QStringLiteral("\"U\":\"anna\",")) << false;
    QTest::newRow("a key repeated, once escaped")
        << with("\"U\":", QStringLiteral("\"\\u0055\":\"anna\",")) << false;
    QTest::newRow("a key repeated in a wide object")
        << with("\"md5\":", wide + QStringLiteral("\"k3\":0,")) << false;
    QTest::newRow("a key repeated beyond ASCII")
        << with("\"md5\":", QStringLiteral("\"\u00e4\":1,\"\u00e4\":2,")) << false;
    // The repeat is the "a" before and after "b" in the same object; the "a" inside "b" belongs to
    // another one.
    QTest::newRow("a key repeated in nested objects")
        << with("\"md5\":", QStringLiteral("\"x\":[{\"a\":1,\"b\":{\"a\":2},\"a\":3}],")) << false;
    QTest::newRow("a key repeated in messages")
        << QStringLiteral("{\"EVENT\":{") + event.arg("PHOTOS", "DesktopNotification")
            + QStringLiteral(",\"D\":{\"messages\":{\"en\":\"hi\",\"en\":\"ho\"}}}}")
        << false;
    QTest::newRow("garbage after the frame") << good + QStringLiteral("x") << false;
    QTest::newRow("a second frame after it") << good + good << false;
    QTest::newRow("not closed") << good.left(good.size() - 1) << false;
    // Lands behind the comma that already separates the members, which makes two in a row.
    QTest::newRow("a comma too many") << with("\"U\":", QStringLiteral(",")) << false;
    QTest::newRow("a value missing") << with("\"U\":", QStringLiteral("\"x\":,")) << false;
    // The g is not a hexadecimal digit.
    QTest::newRow("a bad escape in a value") << with("\"U\":", QStringLiteral("\"x\":\"\\u12g4\",")) << false;
    QTest::newRow("a bad literal") << with("\"U\":", QStringLiteral("\"x\":tru,")) << false;
    QTest::newRow("in an array") << QLatin1Char('[') + good + QLatin1Char(']') << false;
    QTest::newRow("EVENT empty") << QStringLiteral("{\"EVENT\":{}}") << false;
    QTest::newRow("EVENT a string") << QStringLiteral("{\"EVENT\":\"x\"}") << false;
    QTest::newRow("D a string") << QStringLiteral("{\"EVENT\":{") + event.arg("PATH", "DELETE")
            + QStringLiteral(",\"D\":\"x\"}}")
                                << false;
    QTest::newRow("empty") << QString() << false;
}

void tst_HNotification::textReadsAsItsBytes()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const HNotification fromText = HNotification::fromText(text);
    // Compared for refused frames too: both ways must leave the same record, not merely agree that
    // it is invalid.
    QCOMPARE(pushtest::summary(fromText), pushtest::summary(HNotification(text.toUtf8())));
    // Needed besides the comparison, which would also pass if both readings were wrong in the same
    // way.
    QCOMPARE(fromText.isValid(), valid);
}

// The test always passes S1 as the name of the share, so it is the path that decides: with an
// empty one the whole share part is left out. A missing device is replaced by a fixed text,
// whereas a missing actor makes the whole text empty.
void tst_HNotification::originText_data()
{
    QTest::addColumn<QString>("actor");
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("sharePath");
    QTest::addColumn<QString>("text");
    QTest::newRow("all three") << "anna"
                               << "PC1"
                               << "C:/Sync/S1"
                               << "anna @ PC1 @ C:/Sync/S1 \\ S1";
    QTest::newRow("no share") << "anna"
                              << "PC1"
                              << ""
                              << "anna @ PC1";
    QTest::newRow("actor alone") << "anna"
                                 << ""
                                 << ""
                                 << "anna @ Unknown computer";
    QTest::newRow("no actor") << ""
                              << "PC1"
                              << "C:/Sync/S1"
                              << "";
}

void tst_HNotification::originText()
{
    QFETCH(QString, actor);
    QFETCH(QString, device);
    QFETCH(QString, sharePath);
    QFETCH(QString, text);
    QCOMPARE(OriginRecord(actor, device, sharePath, QStringLiteral("S1")).toString(), text);
}

void tst_HNotification::dates_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds");
    const qint64 invalid = HNotification::InvalidTime;
    QTest::newRow("start of the count") << "1970-01-01-T00:00:00Z" << qint64(0);
    QTest::newRow("leap day") << "2024-02-29-T23:59:59Z" << qint64(1709251199);
    // This is 4294967294, two below 2^32. The time 06:28:16 in a later row would be exactly 2^32,
    // which no longer fits into 32 bits.
    QTest::newRow("last second of 32 bits") << "2106-02-07-T06:28:14Z" << qint64(4294967294);
    QTest::newRow("before the count") << "1969-12-31-T23:59:59Z" << invalid;
    QTest::newRow("past 32 bits") << "2106-02-07-T06:28:16Z" << invalid;
    QTest::newRow("no leap day") << "2025-02-29-T10:00:00Z" << invalid;
    QTest::newRow("month 13") << "2025-13-01-T10:00:00Z" << invalid;
    QTest::newRow("hour 24") << "2025-01-01-T24:00:00Z" << invalid;
    QTest::newRow("second 60") << "2025-01-01-T10:00:60Z" << invalid;
    // This row and the next keep the length of the text, and a lenient number parser would read
    // them as 1 and 0. Only digits are accepted.
    QTest::newRow("a sign") << "2025-01-+1-T10:00:00Z" << invalid;
    QTest::newRow("a space") << "2025-01-01-T10: 0:00Z" << invalid;
    // U+0663 is a digit in Unicode but not one of 0 to 9.
    QTest::newRow("another digit") << QString::fromUtf8("2025-01-01-T10:00:0\u0663Z") << invalid;
    QTest::newRow("other separators") << "2025/01/01-T10:00:00Z" << invalid;
    QTest::newRow("no zone") << "2025-01-01-T10:00:00X" << invalid;
    QTest::newRow("one longer") << "2025-01-01-T10:00:00ZZ" << invalid;
    QTest::newRow("empty") << "" << invalid;
}

void tst_HNotification::dates()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    // The date goes through a whole upload frame, so the row checks what the record makes of it
    // and not a separate parser.
    QJsonObject d = upload();
    d["modified"] = text;
    QCOMPARE(HNotification(frame(pathEvent("NEW_UPLOAD", d))).modified(), seconds);
}

void tst_HNotification::logTexts()
{
    QJsonObject d = upload();
    // The ISO form without the dash before the T is not read, so created() gives InvalidTime.
    d["created"] = "2025-01-01T10:00:00Z"; // another format
    const HNotification n(frame(pathEvent("NEW_UPLOAD", d)));
    QCOMPARE(n.created(), HNotification::InvalidTime);
    // After the path come the md5, the size and the modified time in seconds, so the unread
    // created date does not show.
    QCOMPARE(n.toString(),
        QStringLiteral(" ### anna @ PC1 Uploaded  /anna/Harvo/Sync/a.txt - 0123456789abcdef0123456789abcdef "
                       "- 42 - 1735817415"));
    QJsonObject move = upload();
    move["TO"] = "/anna/Harvo/Sync/b.txt";
    QCOMPARE(HNotification(frame(pathEvent("MOVE_FILE", move))).toString(),
        QStringLiteral(" ### anna @ PC1 Moved /anna/Harvo/Sync/a.txt >> /anna/Harvo/Sync/b.txt - %1")
            .arg(Uuid));
    // Only the device is named: PC2 out of /anna/PC2, without actor or uuid.
    QCOMPARE(
        HNotification(frame(pathEvent("DELETE_DEVICE", QJsonObject { { "FROM", "/anna/PC2" } }))).toString(),
        QStringLiteral(" ### Device deleted PC2"));
    // D has no actorDevice here, hence the unknown computer.
    QCOMPARE(HNotification(frame(pathEvent("HARD_DELETE_MP", QJsonObject { { "FROM", "/anna/PC2/Docs" } })))
                 .toString(),
        QStringLiteral(" ### anna @ Unknown computer Removed /anna/PC2/Docs - %1").arg(Uuid));
}

void tst_HNotification::localRecordsAndWriters()
{
    HNotification n(HNotification::Delete, QStringLiteral("anna"), QStringLiteral("bo"),
        QStringLiteral("/anna/Harvo/Sync/a"), QStringLiteral("/anna/Harvo/Sync/b"));
    QCOMPARE(n.dataKind(), int(HNotification::Path));
    QCOMPARE(n.destinationPath(), QStringLiteral("/anna/Harvo/Sync/b"));
    QCOMPARE(n.actor(), QStringLiteral("bo"));
    // Not valid: made locally, it has no uuid and no time.
    QVERIFY(!n.isValid());
    const HNotification copy = n;
    // Changed after the copy was made and seen through it below: a copy is no snapshot, and a
    // setter affects each record that shares the payload.
    n.setMd5(QStringLiteral("m"));
    n.setSize(9);
    // A copy shares the payload.
    QCOMPARE(copy.md5(), QStringLiteral("m"));
    QCOMPARE(copy.size(), qint64(9));
    // A default-made record ignores the setter, and its md5 stays empty.
    HNotification empty;
    empty.setMd5(QStringLiteral("ignored"));
    QCOMPARE(empty.md5(), QString());
    QCOMPARE(HNotification::subtypeName(28), QStringLiteral("Invited to share"));
    // A code without a name gives this fixed text and not an empty one.
    QCOMPARE(HNotification::subtypeName(99), QStringLiteral("Invalid event"));
}

QTEST_GUILESS_MAIN(tst_HNotification)
#include "tst_hnotification.moc"
