/*
 * Checks how a ServerPath, built from device, folder and local root, maps local paths to remote
 * ones, and how FileMetaData chooses the path to read, fills request headers and passes through
 * QVariant. The mapping cuts the local root off the front of a local path and puts the rest behind
 * the remote root, with composed letters in the result. Tables feed the mapping and header tests,
 * and the remaining tests build their records inline. The tests share no fixture; the last one
 * registers the metatypes itself before it looks them up.
 */
#include "filemetadata.h"
#include "replymetatypes.h"
#include "serverpath.h"

#include <QNetworkRequest>
#include <QtTest>

using namespace Hftp;

namespace {

// "é" spelled as one code point and as e + combining acute accent.
const QString kComposed = QString::fromUtf8("Caf\xc3\xa9");
// This spelling has five characters and the composed one four, so a cut position counted in one
// spelling is off by one in the other.
const QString kDecomposed = QString::fromUtf8("Cafe\xcc\x81");

} // namespace

class TestServerPath : public QObject
{
    Q_OBJECT

private slots:
    void remoteRoot_data();
    void remoteRoot();
    void remotePaths_data();
    void remotePaths();
    void convenienceConstructorNormalises();
    void readPath();
    void metadataHeaders_data();
    void metadataHeaders();
    void recordsCopyAndTravel();
};

void TestServerPath::remoteRoot_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("localRoot");
    QTest::addColumn<QString>("root");

    // With an empty folder the root is the device alone, without a trailing slash.
    QTest::newRow("device level") << "PC1"
                                  << ""
                                  << ""
                                  << "/PC1";
    QTest::newRow("backup folder") << "PC1"
                                   << "Photos"
                                   << "D:/Photos"
                                   << "/PC1/Photos";
    // The folder's trailing slash is dropped: "D" and "C:/" give /D/C:, not /D/C:/.
    QTest::newRow("whole drive") << "D"
                                 << "C:/"
                                 << "C:/"
                                 << "/D/C:";
    QTest::newRow("short posix root") << "PC1"
                                      << "ab"
                                      << "/ab"
                                      << "/PC1/ab";
    QTest::newRow("service device") << "Harvo"
                                    << "Sync"
                                    << "/home/a/Sync"
                                    << "/Harvo/Sync";
}

void TestServerPath::remoteRoot()
{
    QFETCH(QString, device);
    QFETCH(QString, folder);
    QFETCH(QString, localRoot);
    QFETCH(QString, root);
    QCOMPARE(ServerPath(device, folder, localRoot).remoteRoot(), root);
}

void TestServerPath::remotePaths_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("localRoot");
    QTest::addColumn<QString>("localPath");
    QTest::addColumn<QString>("remote");

    // Cutting D:/Photos leaves /2019/a.jpg, which goes behind the remote root /PC1/Photos.
    QTest::newRow("file below root") << "PC1"
                                     << "Photos"
                                     << "D:/Photos"
                                     << "D:/Photos/2019/a.jpg"
                                     << "/PC1/Photos/2019/a.jpg";
    QTest::newRow("posix") << "PC1"
                           << "ab"
                           << "/ab"
                           << "/ab/c/d.txt"
                           << "/PC1/ab/c/d.txt";
    // This local root ends in a slash, so the cut takes that slash along and leaves x/y.txt.
    // Joined to /D/C: it gives /D/C:x/y.txt, and the expected remote name depends on exactly this
    // join.
    QTest::newRow("whole drive") << "D"
                                 << "C:/"
                                 << "C:/"
                                 << "C:/x/y.txt"
                                 << "/D/C:x/y.txt";
    // Here the root matches letter for letter and the file name alone is decomposed; it has to
    // come out composed.
    QTest::newRow("decomposed below root") << "PC1"
                                           << "Docs"
                                           << "/home/a/Docs"
                                           << "/home/a/Docs/" + kDecomposed << "/PC1/Docs/" + kComposed;
    // The root's own letters spelled decomposed must not shift the cut.
    QTest::newRow("decomposed root part") << "PC1"
                                          << "Docs"
                                          << "/home/" + kComposed << "/home/" + kDecomposed + "/x.txt"
                                          << "/PC1/Docs/x.txt";
}

void TestServerPath::remotePaths()
{
    QFETCH(QString, device);
    QFETCH(QString, folder);
    QFETCH(QString, localRoot);
    QFETCH(QString, localPath);
    QFETCH(QString, remote);

    const ServerPath target(device, folder, localRoot);
    FileMetaData file;
    // The mapping needs nothing but localPath, so the other fields keep their defaults.
    file.localPath = localPath;
    QCOMPARE(file.remotePath(target), remote);
    // The free function and the FileMetaData method are two ways to the same mapping and must
    // agree for a given target.
    QCOMPARE(encode_path_for_url(localPath, target), remote);
    // The root itself maps to the remote root, without a trailing "/".
    QCOMPARE(encode_path_for_url(localRoot, target), target.remoteRoot());
}

void TestServerPath::convenienceConstructorNormalises()
{
    // The three-argument constructor composes device, folder and local root alike, so later
    // comparisons and cuts work on one spelling.
    const ServerPath target(kDecomposed, kDecomposed, "/x/" + kDecomposed);
    QCOMPARE(target.deviceName(), kComposed);
    QCOMPARE(target.backupFolderName(), kComposed);
    QCOMPARE(target.localRoot(), "/x/" + kComposed);
    QVERIFY(target.displayName().isEmpty() && target.deviceType().isEmpty() && target.clientId().isEmpty());

    // The six-argument constructor takes the names as given: the device name stays decomposed,
    // unlike above. Code that uses it has to supply the spelling it wants.
    const ServerPath full(kDecomposed, "Display", "LAPTOP", "cid", "F", "/r");
    QCOMPARE(full.deviceName(), kDecomposed);
    QCOMPARE(full.deviceType(), QStringLiteral("LAPTOP"));
    QVERIFY(full != target);
    // A default object and one built from null strings are equal, so composing a null string must
    // not produce a difference.
    QVERIFY(ServerPath() == ServerPath(QString(), QString(), QString()));
}

void TestServerPath::readPath()
{
    // sourcePath wins once it is set and localPath is the fallback. A file can thus be read from a
    // snapshot while localPath still holds its usual location.
    FileMetaData file;
    file.localPath = QStringLiteral("/r/a.txt");
    QCOMPARE(file.readPath(), QStringLiteral("/r/a.txt"));
    file.sourcePath = QStringLiteral("/snapshot/a.txt");
    QCOMPARE(file.readPath(), QStringLiteral("/snapshot/a.txt"));
}

void TestServerPath::metadataHeaders_data()
{
    QTest::addColumn<uint>("created");
    QTest::addColumn<uint>("modified");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("md5");
    QTest::addColumn<QByteArray>("createdHeader");
    QTest::addColumn<QByteArray>("modifiedHeader");

    // 1556706030 seconds after 1970 is 10:20:30 UTC on 1 May 2019. The expected text carries both
    // "Z" and "+00:00", and this exact form is what the header must contain.
    QTest::newRow("usual") << 1556706030u << 1556706031u << qint64(1234) << "0123456789abcdef0123456789abcdef"
                           << QByteArray("2019-05-01T10:20:30Z+00:00")
                           << QByteArray("2019-05-01T10:20:31Z+00:00");
    // 4294967295 is the largest unsigned 32-bit value. Read as a signed number it would be -1 and
    // give a date in 1969, so the conversion has to stay unsigned or widen first.
    QTest::newRow("empty file, no md5")
        << 0u << 4294967295u << qint64(0) << "" << QByteArray("1970-01-01T00:00:00Z+00:00")
        << QByteArray("2106-02-07T06:28:15Z+00:00");
}

void TestServerPath::metadataHeaders()
{
    QFETCH(uint, created);
    QFETCH(uint, modified);
    QFETCH(qint64, size);
    QFETCH(QString, md5);
    QFETCH(QByteArray, createdHeader);
    QFETCH(QByteArray, modifiedHeader);

    FileMetaData file;
    file.created = created;
    file.modified = modified;
    file.size = size;
    file.checksum = md5;
    QNetworkRequest request;
    file.applyHeaders(request);
    // List equality includes order, so this fixes the sequence in which applyHeaders() sets the
    // headers as well as their names.
    QCOMPARE(request.rawHeaderList(), QList<QByteArray>({ "HCreated", "HModified", "HMd5", "HSize" }));
    QCOMPARE(request.rawHeader("HCreated"), createdHeader);
    QCOMPARE(request.rawHeader("HModified"), modifiedHeader);
    QCOMPARE(request.rawHeader("HMd5"), md5.toLatin1());
    QCOMPARE(request.rawHeader("HSize"), QByteArray::number(size));
    // rawHeader() returns an empty array for a missing header too, so comparing the value cannot
    // prove that an empty HMd5 is present.
    QVERIFY(request.hasRawHeader("HMd5"));
}

void TestServerPath::recordsCopyAndTravel()
{
    // Registration has to come before the lookups: QMetaType::type() returns an unknown type for a
    // name nobody registered. One lookup uses the qualified name and the other the short one,
    // because Qt finds types by the name as written.
    register_reply_metatypes();
    QCOMPARE(QMetaType::type("Hftp::FileMetaData"), qMetaTypeId<FileMetaData>());
    QCOMPARE(QMetaType::type("ServerPath"), qMetaTypeId<ServerPath>());

    // The fields get values that differ from one another, so a copy that drops or swaps one shows
    // up below. The -1 in queue also shows that the sign survives.
    FileMetaData file;
    file.created = 1;
    file.modified = 2;
    file.queue = -1;
    file.localPath = QStringLiteral("/l");
    file.sourcePath = QStringLiteral("/s");
    file.size = 3;
    file.checksum = QStringLiteral("c");
    file.id = 4;
    file.revision = 5;
    file.flags = 6;
    const FileMetaData copy = QVariant::fromValue(file).value<FileMetaData>();
    QCOMPARE(copy.created, 1u);
    QCOMPARE(copy.modified, 2u);
    QCOMPARE(copy.queue, -1);
    QCOMPARE(copy.localPath, file.localPath);
    QCOMPARE(copy.sourcePath, file.sourcePath);
    QCOMPARE(copy.size, qint64(3));
    QCOMPARE(copy.checksum, file.checksum);
    QCOMPARE(copy.id, 4);
    QCOMPARE(copy.revision, 5);
    QCOMPARE(copy.flags, 6);
}

// A core application is enough, as nothing here needs a GUI. The moc include has to follow because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestServerPath)
#include "tst_serverpath.moc"
