/*
 * Checks that a change written to the settings store alone comes out at the far end, in
 * ApplicationState's static queries and signals. The HCStateSettings view is built over the store
 * and the hub over the view, and the store sits in a temporary tree.
 */
#include "applicationstate.h"
#include "hcsettings.h"
#include "hcstatesettings.h"
#include "temptree.h"

#include <QtTest>

using Harvo::ApplicationState;

class TestHCStateSettings : public QObject
{
    Q_OBJECT

private slots:
    void hubFollowsTheSettingsStore();
};

void TestHCStateSettings::hubFollowsTheSettingsStore()
{
    TempTree tree;
    HCSettings settings(tree.path(QStringLiteral("harvo.ini")));
    settings.setUname(QStringLiteral("anna"));
    settings.setPaused(true);
    HCStateSettings view(&settings);
    ApplicationState hub(&view);
    QVERIFY(ApplicationState::isPaused());
    QVERIFY(!ApplicationState::isSetupCompleted());
    QVERIFY(view.notifyOnCompletedTransfer());
    QCOMPARE(view.userName(), QStringLiteral("anna"));

    QSignalSpy resumed(&hub, &ApplicationState::ApplicationResumed);
    QSignalSpy setup(&hub, &ApplicationState::SetupCompleted);
    settings.setPaused(false);
    settings.setupCompleted();
    QVERIFY(!ApplicationState::isPaused());
    QVERIFY(ApplicationState::isSetupCompleted());
    // The resume signal is polled for, whereas the setup count below must already be 1 when it is
    // compared.
    QTRY_COMPARE(resumed.count(), 1);
    QCOMPARE(setup.count(), 1);
    settings.setNotifyOnCompletedTransfer(false);
    QVERIFY(!view.notifyOnCompletedTransfer());
}

QTEST_GUILESS_MAIN(TestHCStateSettings)
#include "tst_hcstatesettings.moc"
