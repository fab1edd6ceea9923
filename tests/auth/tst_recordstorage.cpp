#include "hcsettings.h"
#include "storage/authstore.h"
#include "storage/crypton.h"
#include "storage/obfuscator.h"
#include "storage/recordstorage.h"

#include "ownmountnamespace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/mount.h>
#include <sys/stat.h>

using namespace hauth;

class TestRecordStorage : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void cipherSizes_data();
    void cipherSizes();
    void damagedCipherReadsShort();
    void bothCopiesWrittenOwnerOnly();
    void differingCopiesAlternate();
    void fileCopyIgnoredBeforeSetup();
    void damagedCopyFallsBackOnRetry();
    void missingRecordReadsEmpty();
    void fullDiskKeepsTheOlderRecord();

private:
    // Gives the permission bits as octal text such as "600", or "missing" when the path can't be
    // examined.
    QString mode(const QString &path) const;
    QTemporaryDir *m_dir = nullptr;
    HCSettings *m_settings = nullptr;
    // The storage asks for this through a callback, so a test can change it after init() without
    // building a new storage.
    bool m_setupDone = true;
    std::shared_ptr<recordstorage> m_storage;
    std::shared_ptr<obfuscator<hauth_crypto>> m_holder;
};

void TestRecordStorage::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_settings = new HCSettings(m_dir->filePath("harvo.ini"));
    m_setupDone = true;
    m_storage = std::make_shared<recordstorage>(
        m_settings, m_dir->path(), [this] { return m_setupDone; }, true);
    // The two callbacks capture this local shared pointer by value, so the holder keeps the
    // storage alive by itself and doesn't depend on the m_storage member.
    auto storage = m_storage;
    m_holder = std::make_shared<obfuscator<hauth_crypto>>(
        crypton::instance(), [storage](const QString &n) { return storage->read(n); },
        [storage](const QString &n, const QByteArray &b) { storage->write(n, b); });
}

void TestRecordStorage::cleanup()
{
    // The holder's callbacks own a share of the storage, and the storage was given the raw
    // settings pointer. Both must go before the settings are deleted; the folder beneath them goes
    // last.
    m_holder.reset();
    m_storage.reset();
    delete m_settings;
    delete m_dir;
}

void TestRecordStorage::fullDiskKeepsTheOlderRecord()
{
    const QString folder = m_dir->filePath("small");
    QVERIFY(QDir().mkpath(folder + "/db"));
    // Declared ahead of the settings and storage that use the mounted folder, so it is destroyed
    // after them.
    testmounts::SmallVolume volume;
    const QString refused = volume.mount(folder, "size=1m");
    if (!refused.isEmpty())
        SKIP_UNLESS_ROOT(qPrintable(refused));
    // Made a second time because the mount hides the db folder created before it.
    QVERIFY(QDir().mkpath(folder + "/db"));
    HCSettings settings(folder + "/harvo.ini");
    recordstorage storage(
        &settings, folder, [] { return true; }, true);

    const QByteArray older(300, 'o');
    // Written while there is still room; fill() then uses up the volume.
    storage.write("n", older);
    QVERIFY(testmounts::fill(folder));

    // A longer record than the disk can take beside the older one.
    const QByteArray newer(9000, 'n');
    storage.write("n", newer);
    QFile file(storage.file_path("n"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file must still hold the whole older record: neither emptied nor cut short by the failed
    // write, and with its mode unchanged.
    QCOMPARE(file.readAll(), older);
    QCOMPARE(mode(file.fileName()), QStringLiteral("600"));
    // Differing copies alternate between reads, so several reads are needed to see both. Either
    // full record is fine; a truncated or mixed one is not.
    for (int i = 0; i < 4; ++i) {
        const QByteArray read = storage.read("n");
        QVERIFY2(read == older || read == newer, read.left(40).constData());
    }
}

QString TestRecordStorage::mode(const QString &path) const
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QStringLiteral("missing");
    // The mask drops the file-type bits, leaving for example 0600, printed in base 8.
    return QString::number(st.st_mode & 0777, 8);
}

void TestRecordStorage::cipherSizes_data()
{
    QTest::addColumn<int>("length");
    // Each block carries up to 200 bytes, and a chunk shorter than 200 ends the value. So 199 fits
    // in 1 block, 200 needs a second, empty one, and 2345 gives 11 full chunks plus 145 bytes, 12
    // in all. Empty input gives no block.
    QTest::addColumn<int>("blocks");
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("199") << 199 << 1;
    QTest::newRow("200: an empty last chunk") << 200 << 2;
    QTest::newRow("token-sized") << 2345 << 12;
}

void TestRecordStorage::cipherSizes()
{
    QFETCH(int, length);
    QFETCH(int, blocks);
    QByteArray value;
    // The pattern repeats every 26 bytes, which doesn't divide 200, so neighbouring chunks differ
    // and swapped blocks would be noticed.
    for (int i = 0; i < length; ++i)
        value.append(char('a' + i % 26));
    crypton c;
    const QByteArray cipher = c.encrypt(value);
    QCOMPARE(cipher.size(), blocks * crypton::BlockBytes);
    QCOMPARE(c.decrypt(cipher), value);
}

void TestRecordStorage::damagedCipherReadsShort()
{
    crypton c;
    // 450 bytes split into chunks of 200, 200 and 50.
    QByteArray cipher = c.encrypt(QByteArray(450, 'x'));
    QCOMPARE(cipher.size(), 3 * 256);
    // Offset 300 lies in the second block, bytes 256 to 511. Decryption drops that chunk and
    // carries on with the third, leaving 250 bytes rather than an error, so callers can get a
    // value with a gap.
    cipher[300] = char(cipher[300] ^ 0x5a); // second block
    QCOMPARE(c.decrypt(cipher), QByteArray(200, 'x') + QByteArray(50, 'x'));
    QCOMPARE(c.decrypt(cipher.left(256 + 100)), QByteArray(200, 'x')); // short tail adds nothing
}

void TestRecordStorage::bothCopiesWrittenOwnerOnly()
{
    m_holder->write("hauth.token", "{\"access_token\":\"a\"}");
    const QString name = obfuscator<hauth_crypto>::storage_name("hauth.token");
    QVERIFY(name != obfuscator<hauth_crypto>::storage_name("hauth.registration"));
    const QString file = m_storage->file_path(name);
    QCOMPARE(mode(file), QStringLiteral("600"));
    QCOMPARE(mode(m_settings->filePath()), QStringLiteral("600"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray onDisk = f.readAll();
    // Both places hold the same cipher bytes, which is what keeps reads from alternating after a
    // normal write.
    QCOMPARE(onDisk, m_settings->hthValue(name));
    QVERIFY(!onDisk.contains("access_token"));
    QCOMPARE(m_holder->read("hauth.token"), QByteArray("{\"access_token\":\"a\"}"));
}

void TestRecordStorage::differingCopiesAlternate()
{
    const QString name = "n";
    m_storage->write(name, "settings");
    QFile f(m_storage->file_path(name));
    // Overwrites the file copy behind the storage's back so the two differ. Reads then start with
    // the settings copy and switch each time.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("file");
    f.close();
    QCOMPARE(m_storage->read(name), QByteArray("settings"));
    QCOMPARE(m_storage->read(name), QByteArray("file"));
    QCOMPARE(m_storage->read(name), QByteArray("settings"));
}

void TestRecordStorage::fileCopyIgnoredBeforeSetup()
{
    m_setupDone = false;
    m_storage->write("n", "settings");
    QFile f(m_storage->file_path("n"));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("file");
    f.close();
    // With a single read this would pass even if the file copy counted, since settings come first;
    // the repeats cover the turn on which the file would be returned.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(m_storage->read("n"), QByteArray("settings"));
}

void TestRecordStorage::damagedCopyFallsBackOnRetry()
{
    const QByteArray record = "{\"refresh_token\":\"r\",\"access_token\":\"a\"}";
    m_holder->write("hauth.token", record);
    // The settings copy is damaged; the file copy is intact.
    const QString name = obfuscator<hauth_crypto>::storage_name("hauth.token");
    // One block long, so the length is right and it is the decryption that fails. The first read
    // returns empty from this copy, the second reaches the intact file.
    m_settings->setHthValue(name, QByteArray(256, 'z'));
    const QByteArray first = m_holder->read("hauth.token");
    const QByteArray second = m_holder->read("hauth.token");
    QVERIFY(first.isEmpty());
    QCOMPARE(second, record);
}

void TestRecordStorage::missingRecordReadsEmpty()
{
    QVERIFY(m_holder->read("hauth.registration").isEmpty());
    // The store built by the factory gets the same settings and folder as the fixture; a record
    // not yet written reads as empty there too.
    auto store = authstore::create(m_settings, m_dir->path());
    QVERIFY(store->read("hauth.token").isEmpty());
    store->write("hauth.token", "abc");
    QCOMPARE(store->read("hauth.token"), QByteArray("abc"));
}

QTEST_GUILESS_MAIN(TestRecordStorage)
#include "tst_recordstorage.moc"
