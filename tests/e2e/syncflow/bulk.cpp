#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

// The client's ERROR lines logged after `from` (a byte offset into its log),
// one per entry, its message only.
QStringList errorsSince(SyncHarness &sync, qsizetype from)
{
    QStringList errors;
    const QList<QByteArray> lines = sync.home.log().mid(from).split('\n');
    for (const QByteArray &line : lines) {
        // "date time [thread] LEVEL logger - message"
        const int close = line.indexOf("] ");
        if (close < 0 || !line.mid(close + 2).startsWith("ERROR"))
            continue;
        errors << QString::fromUtf8(line.mid(close + 2));
    }
    return errors;
}

} // namespace

void cleanBulkUpload(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const qsizetype from = sync.home.log().size();

    // 2,000 small files in 40 new folders: written one by one while the
    // client runs, moved in as a made tree, and written while it is stopped.
    QMap<QString, QString> expected = sync.held();
    const auto fill = [&expected](const QString &base, const QString &folder) {
        for (int n = 0; n < 50; ++n) {
            const QString relative = QStringLiteral("%1/file%2.txt").arg(folder).arg(n);
            const QByteArray bytes = QStringLiteral("bulk file %1\n").arg(relative).toUtf8();
            writeFile(base + QLatin1Char('/') + relative, bytes);
            expected.insert(QLatin1Char('/') + relative,
                QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
        }
    };
    for (int f = 0; f < 14; ++f)
        fill(sync.root,
            f % 7 == 6 ? QStringLiteral("Bulk/deep/f%1").arg(f) : QStringLiteral("Bulk/f%1").arg(f));
    const QString outside = sync.home.path(QStringLiteral("Outside"));
    for (int f = 14; f < 27; ++f)
        fill(outside, QStringLiteral("Made/f%1").arg(f));
    QVERIFY(QFile::rename(outside + QStringLiteral("/Made"), sync.local(QStringLiteral("Made"))));
    QTRY_VERIFY2_WITH_TIMEOUT(sync.held() == expected, qPrintable(sync.report()), 300000);
    sync.stop();
    for (int f = 27; f < 40; ++f)
        fill(sync.root, QStringLiteral("Later/f%1").arg(f));
    sync.start();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY2_WITH_TIMEOUT(sync.held() == expected, qPrintable(sync.report()), 300000);
    sync.settle();
    QCOMPARE(sync.folder(), expected);
    QVERIFY2(sync.lost({ "the first version of A/a1\n", "bulk file Bulk/f0/file0.txt\n",
                           "bulk file Made/f26/file49.txt\n", "bulk file Later/f39/file49.txt\n" })
                 .isEmpty(),
        qPrintable(sync.report()));

    // Nothing went wrong, so nothing says it did.
    // A comparison of disk and database alone (at a start the service saw no
    // change before, or when changes come faster than the watcher is trusted
    // with) reports the files not recorded yet as a difference, by design;
    // the full comparison that follows picks them up.
    QStringList errors;
    for (const QString &line : errorsSince(sync, from)) {
        if (!line.contains(QLatin1String("HCONFLCL - Folder diff...."))
            && !line.contains(QLatin1String("HCONFLCL - File diff....")))
            errors << line;
    }
    QVERIFY2(errors.isEmpty(),
        qPrintable(QStringLiteral("%1 ERROR lines, the first ones:\n%2")
                       .arg(errors.size())
                       .arg(errors.mid(0, 10).join(QLatin1Char('\n')))));
}

} // namespace syncscenarios
