/*
 * Checks where cached images are kept on disk, when the loader asks the service for one, and how
 * old originals are dropped. ImageLoader looks in its ImageCache by checksum and size class, and
 * fetches from the fake service when it finds nothing there. Results arrive later through signals,
 * so each test sets up its spy before it calls load(). The service and the network manager are
 * shared by all tests, while routes, recorded requests and the cache folder start afresh for each
 * one.
 */
#include "hnetworkaccessmanager.h"
#include "imagecache.h"
#include "imageloader.h"
#include "restoretestsupport.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

// The preview cache on disk and the loader that fills it from the fake service.
class TestImageLoader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cachePaths_data();
    void cachePaths();
    void loadsOnceThenAnswersFromDisk();
    void fullSizeAnswerCarriesTheMd5();
    void refusedChecksumSendsNothing();
    void failedFetchCachesNothing();
    void startUpPurgeDropsTheOldest();
    void forgetKeepsTheFile();

private:
    FakeService m_service;
    // Held by pointer so that init() can put in a new folder; the old QTemporaryDir deletes its
    // folder as it goes.
    std::unique_ptr<QTemporaryDir> m_root;
    // The loaders get a plain pointer to it, so it has to outlive them; they are locals of the
    // tests.
    std::unique_ptr<HNetworkAccessManager> m_access;
};

namespace {

// Serves as the cache key. Its first two characters, d4, name the subfolder in the expected paths.
const QString kMd5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");

// Encodes the same picture on each call, so a test can compare the cached size with the length of
// a second encoding.
QByteArray jpeg()
{
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    return restoretest::jpegBytes(image);
}

// Pads n with zeros to 32 hexadecimal digits, a well-formed checksum: md5(4) is 31 zeros and a 4.
QString md5(int n)
{
    return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0'));
}

// A sparse file of size bytes at the cache path of a full-size file.
void sparse(const ImageCache &cache, const QString &sum, qint64 size)
{
    const QString path = cache.path_from_md5_and_size(sum, 3);
    // The file is written without store(), so its folder has to be made here.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Sets the length without writing data, so 50 MiB files cost little time and, where the file
    // system allows it, little space.
    QVERIFY(file.resize(size));
}

} // namespace

void TestImageLoader::initTestCase()
{
    QVERIFY(restoretest::startService(m_service));
    m_access = std::make_unique<HNetworkAccessManager>();
}

void TestImageLoader::init()
{
    m_root = std::make_unique<QTemporaryDir>();
    m_service.clearRoutes();
    // Makes requestCount() start from zero in each test.
    m_service.clearRequests();
}

void TestImageLoader::cachePaths_data()
{
    QTest::addColumn<QString>("md5");
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("path");
    QTest::newRow("large") << kMd5 << 2 << "/THUMBCACHE/cL/d4/" + kMd5;
    QTest::newRow("small") << kMd5 << 1 << "/THUMBCACHE/cS/d4/" + kMd5;
    QTest::newRow("full") << kMd5 << 3 << "/THUMBCACHE/cO/d4/" + kMd5;
    // Size classes 1, 2 and 3 have a folder each; another number has no path at all.
    QTest::newRow("other class") << kMd5 << 4 << QString();
    QTest::newRow("climbs out") << "../../../../etc/passwd000000000000" << 1 << QString();
    // 31 digits and a line break make 32 characters, so a check of the length alone would let this
    // through.
    QTest::newRow("new line") << "d41d8cd98f00b204e9800998ecf8427\n" << 1 << QString();
    QTest::newRow("empty") << "" << 1 << QString();
}

void TestImageLoader::cachePaths()
{
    QFETCH(QString, md5);
    QFETCH(int, size);
    QFETCH(QString, path);
    ImageCache cache(m_root->path());
    // An empty expectation means an empty result, not the bare cache folder.
    QCOMPARE(cache.path_from_md5_and_size(md5, size), path.isEmpty() ? QString() : m_root->path() + path);
    // Reads as "if store() succeeded, a path was expected": a key without a path must not be
    // stored.
    QVERIFY(!cache.store(md5, size, "x") || !path.isEmpty());
}

void TestImageLoader::loadsOnceThenAnswersFromDisk()
{
    m_service.route("GET", "/hfs/alice/PC/a.jpg?mode=thumb&ts=WS", FakeReply::ok(jpeg(), "image/jpeg"));
    ImageLoader loader(m_root->path(), m_access.get());
    QSignalSpy got(&loader, &ImageLoader::gotImage);
    loader.load(QStringLiteral("alice/PC/a.jpg"), kMd5, 1);
    QVERIFY(got.wait(10000));
    QCOMPARE(got.at(0).at(1).toString(), kMd5);
    QVERIFY(loader.isCached(kMd5, 1));
    QVERIFY(!loader.icon(kMd5, 1).isNull());
    QCOMPARE(m_service.requestCount(), 1);

    // Again, and after a restart: from disk, after the call returns.
    ImageLoader again(m_root->path(), m_access.get());
    QSignalSpy second(&again, &ImageLoader::gotImage);
    again.load(QStringLiteral("alice/PC/a.jpg"), kMd5, 1);
    QCOMPARE(second.count(), 0);
    QTRY_COMPARE(second.count(), 1);
    // Still one request: the second loader found the image that the first one had left on disk.
    QCOMPARE(m_service.requestCount(), 1);
}

// Size class 3 asks for mode=bin, not for a thumbnail, and answers through originalLoaded, whose
// first argument is the checksum. The file also counts towards the total of the originals.
void TestImageLoader::fullSizeAnswerCarriesTheMd5()
{
    m_service.route("GET", "/hfs/alice/PC/a.jpg?mode=bin", FakeReply::ok(jpeg(), "image/jpeg"));
    ImageLoader loader(m_root->path(), m_access.get());
    QSignalSpy original(&loader, &ImageLoader::originalLoaded);
    loader.load(QStringLiteral("alice/PC/a.jpg"), kMd5, 3);
    QVERIFY(original.wait(10000));
    QCOMPARE(original.at(0).at(0).toString(), kMd5);
    QCOMPARE(loader.cache()->originalBytes(), qint64(jpeg().size()));
}

void TestImageLoader::refusedChecksumSendsNothing()
{
    ImageLoader loader(m_root->path(), m_access.get());
    QSignalSpy errors(&loader, &ImageLoader::errorLoadingImage);
    loader.load(QStringLiteral("alice/PC/a.jpg"), QStringLiteral("../../x"), 1);
    // The error is waited for, since it need not have been sent when load() returns.
    QTRY_COMPARE(errors.count(), 1);
    QCOMPARE(m_service.requestCount(), 0);
    QCOMPARE(loader.pendingCount(), 0);
}

void TestImageLoader::failedFetchCachesNothing()
{
    // The trailing star matches whatever query the loader adds for size class 2.
    m_service.route("GET", "/hfs/alice/PC/a.jpg*", FakeReply::withStatus(404));
    ImageLoader loader(m_root->path(), m_access.get());
    QSignalSpy errors(&loader, &ImageLoader::errorLoadingImage);
    QSignalSpy got(&loader, &ImageLoader::gotImage);
    loader.load(QStringLiteral("alice/PC/a.jpg"), kMd5, 2);
    QVERIFY(errors.wait(10000));
    QCOMPARE(got.count(), 0);
    QVERIFY(!loader.isCached(kMd5, 2));
}

// Five originals of 50 MiB make 250 MiB. Dropping one leaves 200 MiB, which is within the limit,
// so a single file goes, and it is the one listed first. The first half reaches this by adding
// files, the second by opening a cache whose index is already too long.
void TestImageLoader::startUpPurgeDropsTheOldest()
{
    {
        ImageCache cache(m_root->path());
        for (int i = 0; i < 5; ++i) {
            sparse(cache, md5(i), 50 * 1048576);
            cache.addToIndex(md5(i), 3);
        }
        // Storing the fifth passed 200 MiB: the oldest went.
        QCOMPARE(cache.originals(), QStringList({ md5(1), md5(2), md5(3), md5(4) }));
    }
    // An index written by an older run that lists 250 MiB.
    QFile index(m_root->path() + QStringLiteral("/THUMBCACHE/o"));
    QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Opened while the index is empty, so it has nothing to purge. It serves to put back file 0,
    // which the first half dropped.
    ImageCache layout(m_root->path());
    sparse(layout, md5(0), 50 * 1048576);
    for (int i = 0; i < 5; ++i)
        index.write(md5(i).toLatin1() + "\n");
    // Closing writes out the buffered lines; the next cache reads the index as it is constructed.
    index.close();
    ImageCache cache(m_root->path());
    QCOMPARE(cache.originals(), QStringList({ md5(1), md5(2), md5(3), md5(4) }));
    QVERIFY(!QFile::exists(cache.path_from_md5_and_size(md5(0), 3)));
    QVERIFY(QFile::exists(cache.path_from_md5_and_size(md5(4), 3)));
    QVERIFY(cache.originalBytes() <= ImageCache::kOriginalLimit);
    QVERIFY(index.open(QIODevice::ReadOnly));
    // The shortened list must be in the index file too, one line for each of the four files left,
    // not just in memory.
    QCOMPARE(index.readAll().count('\n'), 4);
}

// Forgetting an image drops it from what the loader counts as cached but leaves the file alone.
// The next load() therefore asks the service again, which makes two requests.
void TestImageLoader::forgetKeepsTheFile()
{
    m_service.route("GET", "/hfs/alice/PC/a.jpg?mode=thumb&ts=WS", FakeReply::ok(jpeg(), "image/jpeg"));
    ImageLoader loader(m_root->path(), m_access.get());
    QSignalSpy got(&loader, &ImageLoader::gotImage);
    loader.load(QStringLiteral("alice/PC/a.jpg"), kMd5, 1);
    QVERIFY(got.wait(10000));
    loader.forget(kMd5, 1);
    QVERIFY(!loader.isCached(kMd5, 1));
    QVERIFY(QFile::exists(loader.cache()->path_from_md5_and_size(kMd5, 1)));
    loader.load(QStringLiteral("alice/PC/a.jpg"), kMd5, 1);
    // Waits for a further signal; the one from the first load does not count.
    QVERIFY(got.wait(10000));
    QCOMPARE(m_service.requestCount(), 2);
}

// The full main is used because icon() is called, and icons made from pixmaps need a GUI
// application.
QTEST_MAIN(TestImageLoader)
#include "tst_imageloader.moc"
