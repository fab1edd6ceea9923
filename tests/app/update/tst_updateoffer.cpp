// What is done with the updater's answers: which of them are offered, that
// an offer put off is not made again at once, that one offer is on the
// screen at a time, and what a disabled client's update button says.
#include "applicationstate.h"
#include "checkupdatetask.h"
#include "fakeservice.h"
#include "maintenance/updatereadydialog.h"
#include "shelltestsupport.h"
#include "update/clientupdater.h"
#include "update/updateoffer.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

class tst_UpdateOffer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void putOffIsNotOfferedAgainAtOnce();
    void oneOfferAtATime();
    void closedWithItsOwner();
    void disabledClientWithoutNewerVersion_data();
    void disabledClientWithoutNewerVersion();

private:
    static ClientVersion version(const QString &text, bool forced = false);
    UpdateReadyDialog *dialog() const { return shelltest::shownWindow<UpdateReadyDialog>(); }
    int openDialogs() const;
    // Waits until every message posted so far has arrived; answers their texts.
    QStringList toldSoFar();

    // Checks that the updater starts go to a local service that knows no update.
    FakeService m_service;
    QTemporaryDir m_folder;
    std::unique_ptr<Harvo::ApplicationState> m_hub;
    std::unique_ptr<ClientUpdater> m_updater;
    std::unique_ptr<UpdateOffer> m_offer;
    QStringList m_told;
};

void tst_UpdateOffer::initTestCase()
{
    qRegisterMetaType<ClientVersion>("ClientVersion");
    QVERIFY(m_folder.isValid());
    QVERIFY(m_service.start(FakeService::Scheme::Http));
    Hftp::CheckUpdateTask::setBaseUrl(m_service.baseUrl().toString(QUrl::StripTrailingSlash) + "/soft");
}

void tst_UpdateOffer::init()
{
    m_hub = std::make_unique<Harvo::ApplicationState>();
    connect(m_hub.get(), &Harvo::ApplicationState::NewTrayMessage, this,
        [this](const Harvo::TrayMessage &message) { m_told << message.message; });
    m_updater = std::make_unique<ClientUpdater>(ClientVersion::parse(QStringLiteral("3.2.90.974")),
        QStringLiteral("marvola"), QStringLiteral("2018"), m_folder.path(), QByteArray("Desktop_Harvo"));
    m_offer = std::make_unique<UpdateOffer>();
    m_offer->watch(m_updater.get());
    m_told.clear();
}

void tst_UpdateOffer::cleanup()
{
    m_offer.reset();
    m_updater->stopThread();
    m_updater.reset();
    m_hub.reset();
}

ClientVersion tst_UpdateOffer::version(const QString &text, bool forced)
{
    ClientVersion v = ClientVersion::parse(text);
    v.forced = forced;
    return v;
}

int tst_UpdateOffer::openDialogs() const
{
    int open = 0;
    for (QWidget *widget : QApplication::topLevelWidgets())
        open += qobject_cast<UpdateReadyDialog *>(widget) && widget->isVisible() ? 1 : 0;
    return open;
}

QStringList tst_UpdateOffer::toldSoFar()
{
    // Tray messages arrive in order: once the marker is there, so is every
    // one posted before it.
    const QString marker = QStringLiteral("marker");
    Harvo::ApplicationState::postTrayMessage(
        Harvo::TrayMessage(QStringLiteral("t"), marker, {}, Harvo::TrayMessage::Notice));
    [&] { QTRY_VERIFY_WITH_TIMEOUT(m_told.contains(marker), 5000); }();
    QStringList told = m_told;
    told.removeAll(marker);
    m_told.clear();
    return told;
}

void tst_UpdateOffer::answers_data()
{
    QTest::addColumn<bool>("newversion");
    QTest::addColumn<bool>("forced");
    QTest::addColumn<bool>("offered");

    QTest::newRow("nothing new") << false << false << false;
    QTest::newRow("nothing new, forced flag") << false << true << false;
    QTest::newRow("newer") << true << false << true;
    // Installed at once, never asked about.
    QTest::newRow("newer, forced") << true << true << false;
}

void tst_UpdateOffer::answers()
{
    QFETCH(bool, newversion);
    QFETCH(bool, forced);
    QFETCH(bool, offered);

    QSignalSpy found(m_offer.get(), &UpdateOffer::versionFound);
    m_offer->answer(newversion, version(QStringLiteral("9.9.9.9"), forced));
    QCOMPARE(found.count(), offered ? 1 : 0);
    QCOMPARE(openDialogs(), offered ? 1 : 0);
    if (offered) {
        QCOMPARE(found.first().first().value<ClientVersion>().toString(), QStringLiteral("9.9.9.9"));
        // No check runs while the user is asked.
        QVERIFY(!m_updater->isTimerActive());
    }
}

void tst_UpdateOffer::putOffIsNotOfferedAgainAtOnce()
{
    m_offer->answer(true, version(QStringLiteral("9.9.9.9")));
    QVERIFY(dialog());
    dialog()->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    QTRY_VERIFY(!UpdateReadyDialog::isDialogOpen());
    QVERIFY(m_offer->isDeferred());
    // Checks go on: the next answer comes from them.
    QVERIFY(m_updater->isTimerActive() || m_updater->isChecking());

    QSignalSpy found(m_offer.get(), &UpdateOffer::versionFound);
    m_offer->answer(true, version(QStringLiteral("9.9.9.10")));
    // The window still hears of it; the user is not asked again yet.
    QCOMPARE(found.count(), 1);
    QCOMPARE(openDialogs(), 0);
}

void tst_UpdateOffer::oneOfferAtATime()
{
    m_offer->answer(true, version(QStringLiteral("9.9.9.9")));
    m_offer->answer(true, version(QStringLiteral("9.9.9.9")));
    QCOMPARE(openDialogs(), 1);
}

void tst_UpdateOffer::closedWithItsOwner()
{
    m_offer->answer(true, version(QStringLiteral("9.9.9.9")));
    QPointer<UpdateReadyDialog> shown = dialog();
    QVERIFY(shown);
    m_offer.reset();
    // Its answer would reach an offer that is gone.
    QVERIFY(!shown);
}

void tst_UpdateOffer::disabledClientWithoutNewerVersion_data()
{
    QTest::addColumn<bool>("withUpdater");
    QTest::newRow("no check found one") << true;
    QTest::newRow("update check not started") << false;
}

void tst_UpdateOffer::disabledClientWithoutNewerVersion()
{
    QFETCH(bool, withUpdater);
    if (!withUpdater) {
        m_offer = std::make_unique<UpdateOffer>();
    }
    m_offer->updateDisabledClient();
    QCOMPARE(toldSoFar(),
        QStringList {
            QStringLiteral("No update is available yet. It is looked for again every few minutes.") });
    m_offer->remindDisabledClient();
    QCOMPARE(
        toldSoFar(), QStringList { QStringLiteral("This client version has been disabled. Please update.") });
}

QTEST_MAIN(tst_UpdateOffer)
#include "tst_updateoffer.moc"
