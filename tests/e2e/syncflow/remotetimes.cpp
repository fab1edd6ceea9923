// Files another device stores on the service reach the folder with the
// modification time the service gives them, whatever the local time zone,
// and are not sent back for it.
#include "scenarios.h"

#include "syncharness.h"

#include <QFileInfo>

namespace syncscenarios {

void remoteTimesKept(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Case
    {
        const char *what;
        QString path;
        qint64 modified; // seconds since 1970, UTC
    };
    const QVector<Case> cases {
        { "winter", QStringLiteral("/B/winter.txt"), 1610706030 }, // 2021-01-15 10:20:30
        { "summer time", QStringLiteral("/B/summer.txt"), 1688472005 }, // 2023-07-04 12:00:05
        { "last second of a century", QStringLiteral("/C/old.txt"), 946684799 }, // 1999-12-31 23:59:59
        { "edit of a synced file", QStringLiteral("/A/a1"), 1709193600 }, // 2024-02-29 08:00:00
    };
    for (const Case &c : cases) {
        const QByteArray bytes = QByteArray("stored on the tablet: ") + c.what + '\n';
        const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        const QString local = sync.local(c.path.mid(1));
        const auto revisions = [&] {
            return sync.revisions().filter(QStringLiteral("R %1 ").arg(c.path)).size();
        };
        const int before = revisions();
        QVERIFY(sync.put(c.path, bytes, c.modified));
        QTRY_VERIFY2_WITH_TIMEOUT(sync.folder().value(c.path) == md5
                && QFileInfo(local).lastModified().toSecsSinceEpoch() == c.modified,
            qPrintable(QStringLiteral("%1: the file did not arrive with its time (%2, not %3)\n%4")
                           .arg(QLatin1String(c.what))
                           .arg(QFileInfo(local).lastModified().toSecsSinceEpoch())
                           .arg(c.modified)
                           .arg(sync.report())),
            60000);
        sync.settle();
        // Nothing went back: the service holds only the version it was given.
        QVERIFY2(revisions() == before + 1, qPrintable(QLatin1String(c.what) + QLatin1Char('\n') + sync.report()));
        QCOMPARE(QFileInfo(local).lastModified().toSecsSinceEpoch(), c.modified);
        QCOMPARE(sync.held().value(c.path), md5);
    }
}

} // namespace syncscenarios
