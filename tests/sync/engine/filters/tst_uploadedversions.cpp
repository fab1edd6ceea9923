#include "filters/uploadedversions.h"

#include <QtTest>

using HSync::UploadedVersions;

class tst_UploadedVersions : public QObject
{
    Q_OBJECT

private slots:
    void eachStoredUploadIsOneEcho();
    void echoesLapse();
    void bounded();
};

void tst_UploadedVersions::eachStoredUploadIsOneEcho()
{
    UploadedVersions versions;
    const QString path = QStringLiteral("/u/Harvo/Sync/rec.bin");
    versions.add(path, QStringLiteral("aa"));
    versions.add(path, QStringLiteral("bb"));
    // The same bytes stored twice (a file written back to what it was) are two echoes.
    versions.add(path, QStringLiteral("aa"));
    versions.add(path, QString());
    versions.add(QString(), QStringLiteral("cc"));
    QCOMPARE(versions.size(), 3);
    // Another path, another letter case, or no checksum is not ours.
    QVERIFY(!versions.take(QStringLiteral("/u/Harvo/Sync/other.bin"), QStringLiteral("aa")));
    QVERIFY(!versions.take(QStringLiteral("/u/Harvo/Sync/REC.bin"), QStringLiteral("aa")));
    QVERIFY(!versions.take(path, QString()));
    QVERIFY(versions.expects(path, QStringLiteral("bb")));
    // In any order: the earlier upload's echo may come after the later one's.
    QVERIFY(versions.take(path, QStringLiteral("bb")));
    QVERIFY(!versions.take(path, QStringLiteral("bb")));
    QVERIFY(versions.take(path, QStringLiteral("aa")));
    QVERIFY(versions.take(path, QStringLiteral("aa")));
    QVERIFY(!versions.take(path, QStringLiteral("aa")));
    QCOMPARE(versions.size(), 0);
}

void tst_UploadedVersions::echoesLapse()
{
    qint64 now = 1000;
    UploadedVersions versions(60000, [&now] { return now; });
    const QString path = QStringLiteral("/u/Harvo/Sync/a");
    versions.add(path, QStringLiteral("old"));
    now += 30000;
    versions.add(path, QStringLiteral("new"));
    QVERIFY(versions.take(path, QStringLiteral("old")));
    // The consumed one's lapse leaves the later one of the path alone.
    now += 30000;
    QVERIFY(versions.expects(path, QStringLiteral("new")));
    now += 30000;
    QVERIFY(!versions.take(path, QStringLiteral("new")));
    QCOMPARE(versions.size(), 0);
}

void tst_UploadedVersions::bounded()
{
    UploadedVersions versions;
    const QString busy = QStringLiteral("/u/Harvo/Sync/busy");
    for (int i = 0; i < UploadedVersions::MaxPerPath + 5; ++i)
        versions.add(busy, QString::number(i));
    QCOMPARE(versions.size(), UploadedVersions::MaxPerPath);
    QVERIFY(!versions.expects(busy, QStringLiteral("0")));
    QVERIFY(versions.expects(busy, QString::number(UploadedVersions::MaxPerPath + 4)));
    // Past MaxPaths paths the oldest path goes first.
    for (int i = 0; i < UploadedVersions::MaxPaths; ++i)
        versions.add(QStringLiteral("/u/Harvo/Sync/f%1").arg(i), QStringLiteral("x"));
    QVERIFY(!versions.expects(busy, QString::number(UploadedVersions::MaxPerPath + 4)));
    QVERIFY(versions.expects(QStringLiteral("/u/Harvo/Sync/f0"), QStringLiteral("x")));
    QVERIFY(versions.size() <= UploadedVersions::MaxPaths);
}

QTEST_GUILESS_MAIN(tst_UploadedVersions)
#include "tst_uploadedversions.moc"
