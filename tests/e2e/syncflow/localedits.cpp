#include "scenarios.h"

#include "syncharness.h"

namespace syncscenarios {

namespace {

// Generous for these small trees, and short enough that a failure is
// reported with both trees before the test function's own time runs out
// (a failed wait keeps polling twice as long again).
constexpr int ConvergeMs = 60000;

// The "/path" of every file whose name carries a conflict copy's mark.
QStringList conflictCopies(const QMap<QString, QString> &files, const QString &prefix)
{
    QStringList copies;
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (it.key().startsWith(prefix) && it.key().contains(QLatin1String("(Conflicted")))
            copies.append(it.key());
    }
    return copies;
}

} // namespace

// A file edited here while another device changes it on the service: the
// edit is still on its way through the local pipeline (or waits for its
// upload) when the service's version arrives. Both versions must survive,
// one of them as a conflict copy.
void freshLocalEdit(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    struct Case
    {
        const char *file;
        int delayMs; // between the local save and the other device's upload
        QByteArray local;
        QByteArray remote;
    };
    const QVector<Case> cases {
        { "A/a1", 500, "edited on this computer, half a second ahead\n", "edited on the tablet\n" },
        // Same size as the service's version: only the content tells them apart.
        { "B/b1", 1500, "edited here, one and a half seconds ahead\n",
            "edited on the tablet, same length as that\n" },
        { "C/c1", 2500, "edited here, two and a half seconds before the tablet did\n", "tablet's\n" },
    };
    for (const Case &c : cases) {
        const QString file = QLatin1String(c.file);
        sync.write(file, c.local);
        // The gap is the case itself, not a wait for anything.
        QTest::qWait(c.delayMs);
        QVERIFY(sync.put(QLatin1Char('/') + file, c.remote));
        sync.converge(ConvergeMs);
        if (QTest::currentTestFailed())
            return;
        sync.settle();
        sync.converge(ConvergeMs);
        if (QTest::currentTestFailed())
            return;
        const QStringList lost = sync.lost({ c.local, c.remote });
        QVERIFY2(lost.isEmpty(),
            qPrintable(QStringLiteral("%1 after %2 ms: lost %3\n%4")
                           .arg(file)
                           .arg(c.delayMs)
                           .arg(lost.join(QLatin1String(", ")), sync.report())));
        const QStringList copies = conflictCopies(sync.folder(), QLatin1Char('/') + file);
        QVERIFY2(copies.size() == 1,
            qPrintable(copies.join(QLatin1String(", ")) + QLatin1Char('\n') + sync.report()));
    }
}

// While the client was stopped: a new file in a synced folder here, and on
// the service that folder deleted and a file put at its name. The new file
// must survive (and reach the service); the service's file must survive too.
void folderTurnedFile(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    sync.stop();
    const QByteArray fresh = "made here while the client was stopped\n";
    const QByteArray serviceFile = "a file where the folder A was\n";
    sync.write(QStringLiteral("A/new"), fresh);
    QVERIFY(sync.remove(QStringLiteral("/A"), true));
    QVERIFY(sync.put(QStringLiteral("/A"), serviceFile));
    // An unreadable file in A would need a client that is not root; as root
    // every file is readable, so that variant cannot be shown here.
    sync.start();
    if (QTest::currentTestFailed())
        return;
    sync.converge(ConvergeMs);
    if (QTest::currentTestFailed())
        return;
    sync.settle();
    sync.converge(ConvergeMs);
    if (QTest::currentTestFailed())
        return;
    const QStringList lost = sync.lost({ fresh, serviceFile });
    QVERIFY2(lost.isEmpty(), qPrintable(lost.join(QLatin1String(", ")) + QLatin1Char('\n') + sync.report()));
    // The other files of A went with the delete made on the other device;
    // the rest of the tree is untouched.
    const QMap<QString, QString> files = sync.folder();
    for (const char *name : { "/B/b1", "/B/b2", "/C/c1", "/C/c2" })
        QVERIFY2(files.contains(QLatin1String(name)), qPrintable(sync.report()));
}

} // namespace syncscenarios
