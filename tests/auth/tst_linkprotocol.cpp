/*
 * Tests the framing and the messages that the main program and its sign-in program exchange,
 * without a process or a real socket. A frame is an eight-byte length, an eight-byte type and the
 * payload, both numbers big-endian. The writer's bytes are compared with fixed examples and then
 * fed to the reader whole, cut up or falsified, with feed() collecting what comes out. A reader
 * keeps unfinished bytes between calls and stays refused after a bad length, so each case starts
 * with a new one.
 */
#include "link/messages.h"
#include "link/reader.h"
#include "link/writer.h"
#include "records/openidcconfig.h"

#include <QBuffer>
#include <QtTest>

using namespace login_ipc;

namespace {

// What the reader reported, with the equality that QCOMPARE needs to compare whole frames.
struct Frame
{
    qint64 type;
    QByteArray payload;
    bool operator==(const Frame &o) const { return type == o.type && payload == o.payload; }
};

// A device that takes at most `budget` bytes per write, like a full socket.
class NarrowDevice : public QIODevice
{
public:
    explicit NarrowDevice(qint64 budget)
        : m_budget(budget)
    {
        open(QIODevice::WriteOnly);
    }
    QByteArray written;
    // Applies to each write and is not used up. It is public so that a test can widen it and let
    // the rest through.
    qint64 m_budget;

protected:
    qint64 readData(char *, qint64) override { return -1; }
    // Reports fewer bytes than it was offered, which leaves the caller to keep the rest and offer
    // it again.
    qint64 writeData(const char *data, qint64 len) override
    {
        const qint64 n = qMin(len, m_budget);
        written.append(data, int(n));
        return n;
    }
};

// Gives the chunks to the reader one by one and returns the frames it completed. The read stands
// before "&& all", so later chunks are still fed after a failure, and one refusal is enough to
// make ok false.
QList<Frame> feed(reader &r, const QList<QByteArray> &chunks, bool *ok = nullptr)
{
    QList<Frame> frames;
    bool all = true;
    for (const QByteArray &c : chunks)
        all = r.read(c, [&](message_type t, const QByteArray &p) { frames.append({ t, p }); }) && all;
    if (ok)
        *ok = all;
    return frames;
}

// Makes a 16-byte header that can claim a length its payload does not have, which the writer's own
// helper cannot do.
QByteArray header(qint64 length, qint64 type)
{
    QByteArray h = writer::frame(type, QByteArray());
    // Replace the length field; the frame helper writes the payload's size.
    QDataStream out(&h, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    out << length << type;
    return h;
}

} // namespace

class TestLinkProtocol : public QObject
{
    Q_OBJECT

private slots:
    void exampleFrames();
    void splitAtEveryByte();
    void severalFramesPerChunk();
    void refusedLengths_data();
    void refusedLengths();
    void lowTypeBitsOnly();
    void partialWritesKeepOrder();
    void messagesRoundTrip();
    void junkPayloadsReadEmpty_data();
    void junkPayloadsReadEmpty();
};

void TestLinkProtocol::exampleFrames()
{
    // Two payload bytes give the length 2, type ping is 0x22B or 555, and 7B 7D are the two
    // braces.
    QCOMPARE(writer::frame(ping, "{}"),
        QByteArray::fromHex("0000000000000002"
                            "000000000000022B"
                            "7B7D"));
    QCOMPARE(writer::frame(setup_completed, QByteArray()),
        QByteArray::fromHex("0000000000000000"
                            "000000000000002A"));
    // A frame without payload is still sent, as its 16 header bytes alone.
    QCOMPARE(writer::frame(quitplease, QByteArray()).size(), 16);
    QCOMPARE(writer::frame(need_new_config, QByteArray()).size(), 16);

    QBuffer socket;
    socket.open(QIODevice::WriteOnly);
    auto w = std::make_shared<writer>(&socket);
    w->write(ping, "{}");
    QCOMPARE(socket.data(), writer::frame(ping, "{}"));
}

void TestLinkProtocol::splitAtEveryByte()
{
    const QByteArray payload = to_payload(create_device_request_data { "PC1", "Anna's PC" }.to_json());
    const QByteArray stream
        = writer::frame(create_device_request, payload) + writer::frame(setup_completed, {});
    for (int cut1 = 1; cut1 < stream.size(); ++cut1) {
        // The middle piece is one byte, seven bytes, or all but the last byte of the rest. Near
        // the end some of these fall outside the stream and are skipped: with cut1 on the last
        // byte, none is left.
        for (int cut2 : { cut1 + 1, cut1 + 7, int(stream.size()) - 1 }) {
            if (cut2 <= cut1 || cut2 >= stream.size())
                continue;
            reader r;
            const auto frames
                = feed(r, { stream.left(cut1), stream.mid(cut1, cut2 - cut1), stream.mid(cut2) });
            QCOMPARE(frames.size(), 2);
            QCOMPARE(frames.at(0), (Frame { create_device_request, payload }));
            QCOMPARE(frames.at(1), (Frame { setup_completed, QByteArray() }));
            QVERIFY(r.idle());
        }
    }
}

void TestLinkProtocol::severalFramesPerChunk()
{
    reader r;
    const QByteArray chunk = writer::frame(ping, "{}") + writer::frame(quitplease, {})
        + writer::frame(login_request, "{\"code\":\"c\"}");
    // The fourth frame has 16 bytes, and only 5 of them are in this chunk. The remaining 11 come
    // in the next call and must complete it.
    const auto frames = feed(r, { chunk + writer::frame(setup_completed, {}).left(5) });
    QCOMPARE(frames.size(), 3);
    QCOMPARE(frames.at(1).type, qint64(quitplease));
    QCOMPARE(frames.at(2).payload, QByteArray("{\"code\":\"c\"}"));
    QVERIFY(!r.idle()); // five header bytes kept
    QCOMPARE(feed(r, { writer::frame(setup_completed, {}).mid(5) }).size(), 1);
    QVERIFY(r.idle());
}

// Lengths below zero or above the cap, with both ends of the 64-bit range, where careless
// arithmetic on the length would overflow.
void TestLinkProtocol::refusedLengths_data()
{
    QTest::addColumn<qint64>("length");
    QTest::newRow("negative") << qint64(-1);
    QTest::newRow("most negative") << std::numeric_limits<qint64>::min();
    QTest::newRow("over 16 MiB") << reader::MaxPayload + 1;
    QTest::newRow("huge") << std::numeric_limits<qint64>::max();
}

void TestLinkProtocol::refusedLengths()
{
    QFETCH(qint64, length);
    reader r;
    bool ok = true;
    const auto frames = feed(r, { header(length, login_request) + QByteArray(64, 'x') }, &ok);
    QVERIFY(!ok);
    QVERIFY(frames.isEmpty());
    QVERIFY(r.refused());
    // Nothing after a refusal is taken as frames.
    QVERIFY(feed(r, { writer::frame(ping, "{}") }, &ok).isEmpty());
    QVERIFY(!ok);

    // The largest permitted length, to fix the border on the allowed side: one byte more is
    // refused in the rows above.
    reader atCap;
    QVERIFY(feed(atCap, { header(reader::MaxPayload, login_request), QByteArray(1024, 'y') }, &ok).isEmpty());
    QVERIFY(ok); // the cap itself is allowed; the frame just is not complete
}

// The upper 32 bits of the type field are ignored: 7 shifted up by 32 and joined with 42 is
// reported as plain 42.
void TestLinkProtocol::lowTypeBitsOnly()
{
    reader r;
    const auto frames = feed(r, { header(0, (qint64(7) << 32) | setup_completed) });
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames.at(0).type, qint64(setup_completed));
}

void TestLinkProtocol::partialWritesKeepOrder()
{
    NarrowDevice socket(10);
    auto w = std::make_shared<writer>(&socket);
    w->write(ping, "{}");
    // The frame has 16 + 2 = 18 bytes and the device took 10, so 8 wait in the writer.
    QCOMPARE(w->pending(), 8);
    w->write(setup_completed, {}); // after the pending bytes, unchanged
    socket.m_budget = 1 << 20;
    // The writer sends the rest while the event loop runs; the second frame must not overtake the
    // 8 bytes held back, or the reader would lose its place in the stream.
    QTRY_COMPARE_WITH_TIMEOUT(w->pending(), 0, 5000);
    QCOMPARE(socket.written, writer::frame(ping, "{}") + writer::frame(setup_completed, {}));
}

void TestLinkProtocol::messagesRoundTrip()
{
    app_settings s;
    s.whitelabel_shortname = "Harvo";
    s.settings_local_device_name = "PC1";
    s.settings_initialsetup = true;
    const app_settings back = app_settings::from_json(parse_payload(to_payload(s.to_json())));
    QCOMPARE(back.whitelabel_shortname, s.whitelabel_shortname);
    QCOMPARE(back.settings_local_device_name, s.settings_local_device_name);
    QVERIFY(back.settings_initialsetup);
    QVERIFY(!back.settings_syncfolder_should_check_capabilities);
    // Fields left unset are written too, so the other side sees the full set of 13 keys.
    QCOMPARE(s.to_json().size(), 13);

    login_request_data req;
    req.code = "abc";
    req.cfg = std::make_shared<hauth::openidcconfig>("https://id/x", "/callback", "desktop");
    req.cfg->code_verifier = "v";
    const auto reqBack = login_request_data::from_json(parse_payload(to_payload(req.to_json())));
    QCOMPARE(reqBack.code, QStringLiteral("abc"));
    QCOMPARE(reqBack.cfg->code_verifier, QStringLiteral("v"));

    const login_response_data resp { Error(), "", { "PC1", "PC2" } };
    const QJsonObject respJson = resp.to_json();
    QCOMPARE(
        respJson.value("error").toObject().value("message").toString(), Error().message()); // default text
    QCOMPARE(login_response_data::from_json(respJson).devices, QStringList({ "PC1", "PC2" }));

    const auto folders = add_backup_folders_request_data::from_json(
        parse_payload(R"({"folders":[{"name":"Docs","path":"/home/a/Docs"},7,{"path":"/x"}]})"));
    // Unusable entries keep their place instead of being dropped: the number 7 becomes a pair of
    // empty strings, and the entry without a name keeps its path.
    QCOMPARE(folders.folders.size(), 3);
    QCOMPARE(folders.folders.at(0), qMakePair(QStringLiteral("Docs"), QStringLiteral("/home/a/Docs")));
    QCOMPARE(folders.folders.at(1), qMakePair(QString(), QString()));
    QCOMPARE(folders.folders.at(2).second, QStringLiteral("/x"));

    const Error denied(Error::PermissionDenied, "no");
    QCOMPARE(error_of(parse_payload(to_payload(error_response(denied)))), denied);
    QCOMPARE(message_type_name(login_request), QStringLiteral("login_request"));
    // This type travels as a bare signal and has no name in the lookup, so it gets the fallback
    // text.
    QCOMPARE(message_type_name(setup_completed), QStringLiteral("invalid"));
}

void TestLinkProtocol::junkPayloadsReadEmpty_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray("[1,2]");
    QTest::newRow("text") << QByteArray("hello");
    // A proper object whose fields have the wrong types, so it passes the parser and has to be
    // caught field by field.
    QTest::newRow("wrong types") << QByteArray(R"({"remote":5,"local":["x"],"folders":"no"})");
}

// Bad payloads read as empty requests and never as a failure. An unreadable reply therefore counts
// as "no error", and code that needs a value has to check for the empty one itself.
void TestLinkProtocol::junkPayloadsReadEmpty()
{
    QFETCH(QByteArray, payload);
    const auto sync = setup_sync_request_data::from_json(parse_payload(payload));
    QVERIFY(sync.remote.isEmpty() && sync.local.isEmpty() && sync.databasepath.isEmpty());
    QVERIFY(add_backup_folders_request_data::from_json(parse_payload(payload)).folders.isEmpty());
    QCOMPARE(error_of(parse_payload(payload)).code(), Error::NoError);
}

QTEST_GUILESS_MAIN(TestLinkProtocol)
#include "tst_linkprotocol.moc"
