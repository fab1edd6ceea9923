/*
 * Checks the records behind an upload: the mapping of a local path to a remote one, the
 * description of a local file, the allocate body made from it, the parsed answer, and the request
 * with its id. Most file tests describe a file in a TempTree through uploaddata::from_file(),
 * alter it on disk and see whether the record notices. Rows for the data-driven tests come from
 * the slot of the same name ending in _data. Request ids are counted across the whole process, so
 * the order of the tests matters for the first one.
 */
#include "filetimes.h"
#include "records/allocation.h"
#include "records/root.h"
#include "records/uploadrecord.h"
#include "records/uploadrequest.h"
#include "temptree.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <set>
#include <time.h>

using namespace hupl;

class TestUploadRecords : public QObject
{
    Q_OBJECT

private slots:
    // Has to stay the first slot: Qt Test runs slots in the order they are declared, and a request
    // made by an earlier test would already have taken id 1.
    void firstRequestHasIdOne();
    void mapping_data();
    void mapping();
    void fromFileFindsDecomposedName();
    void dataOutsideTheRootHasNoRemotePath();
    void allocateBody();
    void timesCarryTheirOwnOffset();
    void timesInOtherZones_data();
    void timesInOtherZones();
    void allocation_data();
    void allocation();
    void unchangedSeesModificationTime();
    void unchangedAcrossKinds_data();
    void unchangedAcrossKinds();
    void shadowCopyUnchanged_data();
    void shadowCopyUnchanged();
    void idsAreUniqueAcrossThreads();
};

void TestUploadRecords::firstRequestHasIdOne()
{
    auto data = uploaddata::create(root::create("/a", "/r"), QFileInfo("/a/x"));
    // The id is taken when the request is constructed, so two requests over the same data still
    // differ.
    QCOMPARE(uploadrequest(data).id, 1);
    QCOMPARE(uploadrequest(data).id, 2);
}

void TestUploadRecords::mapping_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("valid");

    QTest::newRow("inside") << "/data"
                            << "/hfs/pc/data"
                            << "/data/a/b.txt"
                            << "/hfs/pc/data/a/b.txt" << true;
    // However many slashes end a root, none is left, so the joint has just the one slash that
    // comes from the path: "/hfs/pc/data" + "/a".
    QTest::newRow("trailing slashes stripped") << "/data//"
                                               << "/hfs/pc/data/"
                                               << "/data/a"
                                               << "/hfs/pc/data/a" << true;
    // "/data2/x" starts with the characters of "/data", so a plain prefix comparison would accept
    // it. The match has to end at a folder boundary.
    QTest::newRow("sibling folder") << "/data"
                                    << "/hfs/pc/data"
                                    << "/data2/x"
                                    << "" << false;
    // The root has no name below itself to append, so it is refused rather than mapped to the
    // remote root.
    QTest::newRow("the root itself") << "/data"
                                     << "/hfs/pc/data"
                                     << "/data"
                                     << "" << false;
    QTest::newRow("other case") << "/data"
                                << "/hfs/pc/data"
                                << "/Data/x"
                                << "" << false;
    // The local name is "e" followed by the combining accent cc 81; the remote one has the single
    // character c3 a9. The remote root has no leading slash here, and none is added.
    QTest::newRow("decomposed name") << "/data"
                                     << "Sync" << QString::fromUtf8("/data/e\xcc\x81.txt")
                                     << QString::fromUtf8("Sync/\xc3\xa9.txt") << true;
    // The root is matched in its decomposed spelling, and that part is then replaced as a whole by
    // the remote root.
    QTest::newRow("decomposed root") << QString::fromUtf8("/d\xcc\x81") << "/r"
                                     << QString::fromUtf8("/d\xcc\x81/x") << "/r/x" << true;
}

void TestUploadRecords::mapping()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QFETCH(bool, valid);
    const auto r = root::create(local, remote);
    QVERIFY(!r->local.endsWith('/'));
    QVERIFY(!r->remote.endsWith('/'));
    const auto mapped = r->map(path);
    QCOMPARE(mapped.first, expected);
    QCOMPARE(mapped.second, valid);
}

void TestUploadRecords::fromFileFindsDecomposedName()
{
    TempTree tree;
    const QString decomposed = QString::fromUtf8("caf\x65\xcc\x81.txt");
    tree.write(decomposed, "four");
    // The file lies on disk under the decomposed name but is asked for by the composed one. Where
    // names are compared byte by byte, opening the asked name directly would find nothing.
    const auto data = uploaddata::from_file(root::create(tree.root(), "/hfs/pc/t"),
        tree.root() + "/" + decomposed.normalized(QString::NormalizationForm_C));
    // Four bytes prove that the file itself was found, since a missing one is recorded with 0.
    QCOMPARE(data->bytes, 4);
    QCOMPARE(data->path, QString::fromUtf8("/hfs/pc/t/caf\xc3\xa9.txt"));
    QCOMPARE(data->tag, NoTag);
    // Describing a file does not compute its checksum; the field stays empty at this stage.
    QVERIFY(data->md5.isEmpty());
}

void TestUploadRecords::dataOutsideTheRootHasNoRemotePath()
{
    TempTree tree;
    const QString file = tree.write("x.txt", "x");
    // The root is the folder "sub" and the file lies beside it, so the mapping fails. The record
    // keeps the local path, and the empty remote path is the sign that it cannot be uploaded.
    const auto data = uploaddata::from_file(root::create(tree.root() + "/sub", "/r"), file);
    QCOMPARE(data->local, file);
    QVERIFY(data->path.isEmpty());
    const auto gone = uploaddata::from_file(root::create(tree.root(), "/r"), tree.root() + "/missing");
    QCOMPARE(gone->bytes, 0);
    // The time recorded for a missing file is the largest unsigned 32-bit value, 2^32 - 1, not 0
    // or a negative number.
    QCOMPARE(gone->modified, 4294967295LL);
}

void TestUploadRecords::allocateBody()
{
    TempTree tree;
    const QString file = tree.write("a b.txt", "hello");
    const auto data = uploaddata::from_file(root::create(tree.root(), "/hfs/pc/docs"), file)
                          ->set_tag(5)
                          ->set_metadata({ { "id", 7 } });
    const QByteArray json = data->to_json();
    // Pins the indented layout: each key stands on its own line behind four spaces.
    QVERIFY(json.contains("\n    \"bytes\""));
    const QJsonObject body = QJsonDocument::fromJson(json).object();
    // QJsonObject returns its keys sorted, hence the alphabetical list. The tag and the metadata
    // set above must not appear: they stay on this side.
    QCOMPARE(body.keys(), QStringList({ "bytes", "created", "md5", "modified", "path" }));
    QCOMPARE(body.value("path").toString(), QString("/hfs/pc/docs/a b.txt"));
    QCOMPARE(body.value("bytes").toDouble(), 5.0);
    // toString() also gives an empty string for a null or absent value, so the type is checked
    // separately: md5 must be sent as a string even when it is empty.
    QVERIFY(body.value("md5").isString());
    QCOMPARE(body.value("md5").toString(), QString());
    QCOMPARE(body.value("modified").toString(), uploaddata::timeText(platform::modificationTime(file)));
    QCOMPARE(data->tag, 5);
    QCOMPARE(data->metadata.value("id").toInt(), 7);
}

void TestUploadRecords::timesCarryTheirOwnOffset()
{
    // A winter and a summer instant: each is written with the offset that
    // held then, whatever today's offset is. The zone is pinned to one with
    // summer time, so the test means the same in any zone it runs in.
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Europe/Berlin");
    ::tzset();
    // A failing QCOMPARE returns from the function at once, so the zone is restored by a guard. A
    // null value means TZ was not set at all, which differs from set but empty, so it is removed
    // again in that case.
    const auto restore = qScopeGuard([&] {
        zone.isNull() ? qunsetenv("TZ") : qputenv("TZ", zone);
        ::tzset();
    });
    // Both instants are midnight UTC, so the clock time in the text equals the offset: 01:00 with
    // +01:00 in winter, 02:00 with +02:00 in summer.
    const struct
    {
        qint64 at;
        const char *text;
    } instants[]
        = { { 1548979200, "2019-02-01T01:00:00+01:00" }, { 1564617600, "2019-08-01T02:00:00+02:00" } };
    for (const auto &instant : instants) {
        const QString text = uploaddata::timeText(instant.at);
        QCOMPARE(text, QString::fromLatin1(instant.text));
        // Reading the text back shows that clock time and offset belong together; a wrong offset
        // would give another second.
        const QDateTime parsed = QDateTime::fromString(text, Qt::ISODate);
        QVERIFY2(parsed.isValid(), qPrintable(text));
        QCOMPARE(parsed.toSecsSinceEpoch(), instant.at);
    }
}

void TestUploadRecords::timesInOtherZones_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("at");
    QTest::addColumn<QString>("text");
    // Midnight UTC less 3:30 is 20:30 on the day before, so the date moves too. The sign covers
    // both hours and minutes of the offset.
    QTest::newRow("behind by hours and a half, winter")
        << QByteArray("America/St_Johns") << qint64(1548979200) << "2019-01-31T20:30:00-03:30";
    QTest::newRow("behind by hours and a half, summer")
        << QByteArray("America/St_Johns") << qint64(1564617600) << "2019-07-31T21:30:00-02:30";
    QTest::newRow("ahead by hours and a half")
        << QByteArray("Asia/Kolkata") << qint64(1564617600) << "2019-08-01T05:30:00+05:30";
    // A zero offset is written out as +00:00, not as "Z".
    QTest::newRow("universal time") << QByteArray("UTC") << qint64(0) << "1970-01-01T00:00:00+00:00";
    // 4294967295 does not fit a signed 32-bit time. It is also the time a missing file is recorded
    // with, so it must be printable.
    QTest::newRow("last second of 32 bits")
        << QByteArray("UTC") << qint64(4294967295LL) << "2106-02-07T06:28:15+00:00";
}

void TestUploadRecords::timesInOtherZones()
{
    QFETCH(QByteArray, zone);
    QFETCH(qint64, at);
    QFETCH(QString, text);
    const QByteArray saved = qgetenv("TZ");
    qputenv("TZ", zone);
    ::tzset();
    const auto restore = qScopeGuard([&] {
        saved.isNull() ? qunsetenv("TZ") : qputenv("TZ", saved);
        ::tzset();
    });
    QCOMPARE(uploaddata::timeText(at), text);
}

void TestUploadRecords::allocation_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("url");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<qint64>("resume");

    QTest::newRow("full") << QByteArray(
        R"({"name":"a","path":"/p","state":"s","upload_url":"https://h/u","bytes":1000,"resume_pos":400})")
                          << "https://h/u" << qint64(1000) << qint64(400);
    // This row and the next two hold no usable field. Parsing still returns an object, with an
    // empty address and zeros, so the caller has to look at the fields to see that nothing was
    // allocated.
    QTest::newRow("empty object") << QByteArray("{}") << "" << qint64(0) << qint64(0);
    QTest::newRow("not json") << QByteArray("<html>") << "" << qint64(0) << qint64(0);
    QTest::newRow("array") << QByteArray("[1,2]") << "" << qint64(0) << qint64(0);
    // Types are not converted: the number 5 is no address and the string "9" counts as 0. A
    // fraction is cut off, so 2.7 becomes 2.
    QTest::newRow("mistyped") << QByteArray(R"({"upload_url":5,"bytes":"9","resume_pos":2.7})") << ""
                              << qint64(0) << qint64(2);
}

void TestUploadRecords::allocation()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, url);
    QFETCH(qint64, bytes);
    QFETCH(qint64, resume);
    const auto a = allocation::from_json(body);
    QCOMPARE(a->upload_url, url);
    QCOMPARE(a->bytes, bytes);
    QCOMPARE(a->resume_pos, resume);
}

void TestUploadRecords::unchangedSeesModificationTime()
{
    TempTree tree;
    const QString file = tree.write("f", "same size");
    const auto data = uploaddata::from_file(root::create(tree.root(), "/r"), file);
    QVERIFY(data->unchanged());
    // Only the time moves, by 100 seconds, while the size stays; that alone must count as a
    // change.
    QVERIFY(platform::setModificationTime(file, platform::modificationTime(file) - 100));
    QVERIFY(!data->unchanged());
    // refresh() takes over the present state of the file, so the comparison starts anew from
    // there.
    data->refresh(QFileInfo(file));
    QVERIFY(data->unchanged());
    tree.write("f", "other size!");
    // The new text has 11 bytes instead of 9. Writing it also moved the time, so the recorded time
    // is put back to leave the size as the only difference.
    QVERIFY(platform::setModificationTime(file, data->modified));
    QVERIFY(!data->unchanged());
}

void TestUploadRecords::unchangedAcrossKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("unchanged");
    // What a refresh then records; -1: a folder's own size.
    QTest::addColumn<qint64>("bytes");
    for (const QString kind : { "file", "link", "decomposed" }) {
        const QByteArray k = kind.toUtf8();
        QTest::newRow(k + ", as it was") << kind << "none" << true << qint64(4);
        QTest::newRow(k + ", size changed, time kept") << kind << "size" << false << qint64(8);
        QTest::newRow(k + ", time changed") << kind << "time" << false << qint64(4);
        // A folder's own size depends on the file system, so -1 tells the test to look it up
        // rather than expect a fixed number.
        QTest::newRow(k + ", replaced by a folder") << kind << "folder" << false << qint64(-1);
        QTest::newRow(k + ", removed") << kind << "removed" << false << qint64(0);
    }
    // A link is judged by what it points to: with the target gone it counts as missing, with 0
    // bytes, although the link itself is still there.
    QTest::newRow("link, its target removed") << "link"
                                              << "target removed" << false << qint64(0);
}

void TestUploadRecords::unchangedAcrossKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, change);
    QFETCH(bool, unchanged);
    QFETCH(qint64, bytes);
    TempTree tree;
    const QString decomposed = QString::fromUtf8("caf\x65\xcc\x81");
    // asked is the name given to from_file(), content is the file that holds the bytes. They are
    // equal for a plain file and differ for a link and for a decomposed name, where asked is the
    // composed spelling.
    QString asked = tree.write("f", "four");
    QString content = asked;
    if (kind == "link") {
        asked = tree.path("l");
        QVERIFY(QFile::link(content, asked));
    } else if (kind == "decomposed") {
        QVERIFY(QFile::rename(content, tree.path(decomposed)));
        content = tree.path(decomposed);
        asked = tree.path(decomposed.normalized(QString::NormalizationForm_C));
    }
    // A fixed time lets the "size" change put back exactly the recorded value and the "time"
    // change move 100 seconds away from it.
    QVERIFY(platform::setModificationTime(content, 1600000000));
    const auto data = uploaddata::from_file(root::create(tree.root(), "/r"), asked);
    QCOMPARE(data->bytes, 4);
    QCOMPARE(data->modified, 1600000000);
    QVERIFY(data->unchanged());

    if (change == "size") {
        QFile file(content);
        QVERIFY(file.open(QIODevice::Append) && file.write("more") == 4);
        // Closing writes out the buffered bytes; done later, that write would move the time that
        // is set next.
        file.close();
        QVERIFY(platform::setModificationTime(content, 1600000000));
    } else if (change == "time") {
        QVERIFY(platform::setModificationTime(content, 1600000100));
    } else if (change == "folder" || change == "removed") {
        // Works on the recorded name, so for a link the link itself goes and its target stays.
        QVERIFY(QFile::remove(data->local));
        if (change == "folder")
            QVERIFY(QDir().mkdir(data->local));
    } else if (change == "target removed") {
        QVERIFY(QFile::remove(content));
    }
    QCOMPARE(data->unchanged(), unchanged);
    // The overload that takes a ready QFileInfo has to agree with the one that looks at the file
    // itself.
    QCOMPARE(data->unchanged(QFileInfo(data->local)), unchanged);

    data->refresh(QFileInfo(data->local));
    QCOMPARE(data->bytes, bytes == -1 ? QFileInfo(data->local).size() : bytes);
    QCOMPARE(data->modified, uploaddata::fileTime(platform::modificationTime(data->local)));
    QCOMPARE(data->created, uploaddata::fileTime(platform::creationTime(data->local)));
    // Holds for a removed file as well: a record refreshed to "missing" matches a path that is
    // still missing.
    QVERIFY(data->unchanged());
}

void TestUploadRecords::shadowCopyUnchanged_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("unchanged");
    QTest::newRow("as it was") << "none" << true;
    QTest::newRow("size changed, time kept") << "size" << false;
    QTest::newRow("time changed") << "time" << false;
    QTest::newRow("removed") << "removed" << false;
    QTest::newRow("replaced by a folder") << "folder" << false;
    // What counts is the size and time found behind the path, not whether a link leads there.
    QTest::newRow("replaced by a link to the same content") << "link" << true;
}

void TestUploadRecords::shadowCopyUnchanged()
{
    QFETCH(QString, change);
    QFETCH(bool, unchanged);
    TempTree tree;
    const QString live = tree.write("live", "the live file");
    const QString copy = tree.write("copy", "four");
    QVERIFY(platform::setModificationTime(copy, 1600000000));
    uploadrequest request(uploaddata::from_file(root::create(tree.root(), "/r"), live));
    // The record describes the live file of 13 bytes, while the request reads from the copy. The
    // copy's time and its 4 bytes are therefore filled in by hand before source_unchanged() is
    // asked.
    request.source = copy;
    request.source_modified = 1600000000;
    request.data->bytes = 4;
    QVERIFY(request.source_unchanged());

    if (change == "size") {
        tree.write("copy", "fourteen");
        QVERIFY(platform::setModificationTime(copy, 1600000000));
    } else if (change == "time") {
        QVERIFY(platform::setModificationTime(copy, 1600000100));
    } else if (change != "none") {
        // The remaining changes all begin with the copy gone; "removed" stops there, the others
        // put something else in its place.
        QVERIFY(QFile::remove(copy));
        if (change == "folder")
            QVERIFY(QDir().mkdir(copy));
        if (change == "link") {
            const QString target = tree.write("target", "four");
            // The target gets the same 4 bytes and the same time as the copy had, so nothing that
            // is compared differs.
            QVERIFY(platform::setModificationTime(target, 1600000000));
            QVERIFY(QFile::link(target, copy));
        }
    }
    QCOMPARE(request.source_unchanged(), unchanged);
}

void TestUploadRecords::idsAreUniqueAcrossThreads()
{
    auto data = uploaddata::create(root::create("/a", "/r"), QFileInfo("/a/x"));
    constexpr int PerThread = 2000;
    // Each thread fills a vector of its own, sized beforehand, so the source of the ids is what
    // the two compete for.
    std::vector<upload_id_t> first(PerThread);
    std::vector<upload_id_t> second(PerThread);
    auto fill = [&data](std::vector<upload_id_t> *ids) {
        for (auto &id : *ids)
            id = uploadrequest(data).id;
    };
    std::unique_ptr<QThread> a(QThread::create(fill, &first));
    std::unique_ptr<QThread> b(QThread::create(fill, &second));
    a->start();
    b->start();
    QVERIFY(a->wait(20000));
    QVERIFY(b->wait(20000));
    std::set<upload_id_t> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    // A set drops duplicates: 2 * 2000 ids must leave 4000 entries, and a single repeated id would
    // leave 3999.
    QCOMPARE(int(all.size()), 2 * PerThread);
}

QTEST_GUILESS_MAIN(TestUploadRecords)
#include "tst_uploadrecords.moc"
