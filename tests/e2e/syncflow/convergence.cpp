#include "scenarios.h"

#include "syncharness.h"

#include <QDir>

namespace syncscenarios {

namespace {

constexpr int ConvergeMs = 60000;

} // namespace

// Folders another device made come down; right after, the user renames,
// moves and deletes them here. Our own folder's echo is only the report
// that it was added, so each of these goes up and both sides agree.
void serviceFoldersChangedHere(SyncHarness &sync)
{
    sync.setUpStandardTree();
    if (QTest::currentTestFailed())
        return;
    const QByteArray renamed = "in a folder from the service, renamed here\n";
    const QByteArray moved = "in a folder from the service, moved here\n";
    const QByteArray deleted = "in a folder from the service, deleted here\n";
    QVERIFY(sync.mkdir(QStringLiteral("/N1")));
    QVERIFY(sync.put(QStringLiteral("/N1/n1"), renamed));
    QVERIFY(sync.mkdir(QStringLiteral("/N2")));
    QVERIFY(sync.put(QStringLiteral("/N2/n2"), moved));
    QVERIFY(sync.mkdir(QStringLiteral("/N3")));
    QVERIFY(sync.put(QStringLiteral("/N3/n3"), deleted));
    QTRY_VERIFY2_WITH_TIMEOUT(sync.folder().value(QStringLiteral("/N1/n1")) == md5(renamed)
            && sync.folder().value(QStringLiteral("/N2/n2")) == md5(moved)
            && sync.folder().value(QStringLiteral("/N3/n3")) == md5(deleted),
        qPrintable(sync.report()), ConvergeMs);
    QVERIFY(QDir().rename(sync.local(QStringLiteral("N1")), sync.local(QStringLiteral("M1"))));
    QVERIFY(QDir().rename(sync.local(QStringLiteral("N2")), sync.local(QStringLiteral("A/N2"))));
    QVERIFY(QDir(sync.local(QStringLiteral("N3"))).removeRecursively());
    QTRY_VERIFY2_WITH_TIMEOUT(sync.held().value(QStringLiteral("/M1/n1")) == md5(renamed)
            && sync.held().value(QStringLiteral("/A/N2/n2")) == md5(moved)
            && !sync.held().contains(QStringLiteral("/N1/n1"))
            && !sync.held().contains(QStringLiteral("/N2/n2"))
            && !sync.held().contains(QStringLiteral("/N3/n3")) && sync.folder() == sync.held(),
        qPrintable(sync.report()), ConvergeMs);
    // The service moves into the renamed folder: it lands there here too.
    QVERIFY(sync.move(QStringLiteral("/A/a1"), QStringLiteral("/M1/a1")));
    QTRY_VERIFY2_WITH_TIMEOUT(
        sync.folder().contains(QStringLiteral("/M1/a1")) && sync.folder() == sync.held(),
        qPrintable(sync.report()), ConvergeMs);
}

} // namespace syncscenarios
