/*
 * Checks that a digest fed piece by piece equals the MD5 of the same values written through a
 * QDataStream. Both sides receive the folder name and then name, two numbers and size for each
 * entry, in the same order, since a different order gives a different hash.
 */
#include "scan/listingdigest.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QtTest>

class tst_ListingDigest : public QObject
{
    Q_OBJECT

private slots:
    void matchesTheStreamForm_data();
    void matchesTheStreamForm();
};

void tst_ListingDigest::matchesTheStreamForm_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("ascii") << QStringLiteral("Docs") << QStringList { "a.txt", "b b", "Z" };
    // QDataStream writes a null string and an empty one differently, so the digest has to keep
    // them apart too.
    QTest::newRow("null and empty folder names") << QString() << QStringList { "" };
    // The accented name fits Latin-1, but the last one needs a surrogate pair and can only be
    // passed as a QString.
    QTest::newRow("beyond ASCII") << QStringLiteral(
        "Caf\u00e9") << QStringList { QStringLiteral("\u00e9t\u00e9"), QStringLiteral("\U0001D11E") };
}

// The listing's digest is what a QDataStream of the names, times and sizes
// hashes to, whichever way a name was held.
void tst_ListingDigest::matchesTheStreamForm()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, names);
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    ListingDigest digest;
    stream << folder;
    digest.addName(folder);
    // The size changes sign and magnitude from name to name: -3, 3000009, then -3000018000027,
    // which needs more than 32 bits.
    qint64 size = -3;
    for (const QString &name : names) {
        stream << name << quint32(0xfedcba98) << quint32(7) << qint64(size);
        // A name that survives the round trip through Latin-1 is passed in that form, any other as
        // a QString. Both forms must hash alike.
        const QByteArray latin1 = name.toLatin1();
        if (QString::fromLatin1(latin1) == name && !name.isNull())
            digest.addName(QLatin1String(latin1));
        else
            digest.addName(name);
        digest.addUInt32(0xfedcba98);
        digest.addUInt32(7);
        digest.addInt64(size);
        size *= -1000003;
    }
    QCOMPARE(digest.result().toHex(), QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

QTEST_GUILESS_MAIN(tst_ListingDigest)
#include "tst_listingdigest.moc"
