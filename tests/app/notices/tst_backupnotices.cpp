// Files that wait for a retry are told once a burst of failures is in, and
// again only after a time when none waited.
#include "applicationstate.h"
#include "notices/backupnotices.h"
#include "uploaderrormodel.h"

#include <QtTest>

namespace {

UploadErrorManager::UploadError failed(int id)
{
    UploadErrorManager::UploadError error;
    error.error = Error(Error::NotOpen, QStringLiteral("refused"));
    error.id = id;
    error.mountpoint = 1;
    error.path = QStringLiteral("/home/alice/file%1").arg(id);
    return error;
}

const QString Marker = QStringLiteral("marker");

} // namespace

class tst_BackupNotices : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void burstIsToldOnce();
    void toldAgainOnlyAfterNoneWaited();
    void backupWithFilesWaitingIsNotCompleted();

private:
    // Waits until every message posted so far has arrived, and answers the
    // "Backup incomplete" texts among them.
    QStringList toldSoFar();

    std::unique_ptr<Harvo::ApplicationState> m_hub;
    std::unique_ptr<UploadErrorModel> m_errors;
    std::unique_ptr<BackupNotices> m_notices;
    QStringList m_told;
    int m_clicks = 0;
};

void tst_BackupNotices::init()
{
    m_hub = std::make_unique<Harvo::ApplicationState>();
    m_errors = std::make_unique<UploadErrorModel>();
    m_notices = std::make_unique<BackupNotices>(m_errors.get(), [this] { ++m_clicks; });
    m_told.clear();
    m_clicks = 0;
    connect(m_hub.get(), &Harvo::ApplicationState::NewTrayMessage, this,
        [this](const Harvo::TrayMessage &message) {
            if (message.title == QLatin1String("Backup incomplete") || message.message == Marker)
                m_told << message.message;
            if (message.title == QLatin1String("Backup incomplete") && message.action)
                message.action();
        });
}

void tst_BackupNotices::cleanup()
{
    m_notices.reset();
    m_errors.reset();
    m_hub.reset();
}

QStringList tst_BackupNotices::toldSoFar()
{
    // Tray messages arrive in order: once the marker is there, every one
    // posted before it is too.
    Harvo::ApplicationState::postTrayMessage(Harvo::TrayMessage(QStringLiteral("t"), Marker));
    [&] { QTRY_VERIFY_WITH_TIMEOUT(m_told.contains(Marker), 5000); }();
    QStringList told = m_told;
    told.removeAll(Marker);
    m_told.clear();
    return told;
}

void tst_BackupNotices::burstIsToldOnce()
{
    connect(
        m_errors.get(), &UploadErrorModel::errors_updated, m_notices.get(), &BackupNotices::errorsUpdated);
    for (int id = 1; id <= 3; ++id)
        m_errors->addErrorUpload(failed(id));
    QTRY_COMPARE_WITH_TIMEOUT(m_told.size(), 1, 10000);
    QCOMPARE(
        toldSoFar(), QStringList { QStringLiteral("3 files could not be backed up. They wait for a retry") });
    // The notice opens the window.
    QCOMPARE(m_clicks, 1);
}

void tst_BackupNotices::toldAgainOnlyAfterNoneWaited()
{
    connect(
        m_errors.get(), &UploadErrorModel::errors_updated, m_notices.get(), &BackupNotices::errorsUpdated);
    m_errors->addErrorUpload(failed(1));
    QTRY_COMPARE_WITH_TIMEOUT(m_told.size(), 1, 10000);
    QCOMPARE(
        toldSoFar(), QStringList { QStringLiteral("1 file could not be backed up. It waits for a retry") });
    // The list empties: the next failure is a new burst, told again.
    m_errors->removeErrorUpload(1);
    QCOMPARE(m_errors->rowCount(), 0);
    m_errors->addErrorUpload(failed(2));
    m_errors->addErrorUpload(failed(3));
    QTRY_COMPARE_WITH_TIMEOUT(m_told.size(), 1, 10000);
    QCOMPARE(
        toldSoFar(), QStringList { QStringLiteral("2 files could not be backed up. They wait for a retry") });
}

void tst_BackupNotices::backupWithFilesWaitingIsNotCompleted()
{
    // Not connected: the list fills without a word, the backup's end tells it.
    m_errors->addErrorUpload(failed(1));
    m_errors->addErrorUpload(failed(2));
    QVERIFY(toldSoFar().isEmpty());
    m_notices->backupFinished(Count(5, 0));
    QTRY_COMPARE_WITH_TIMEOUT(m_told.size(), 1, 10000);
    QCOMPARE(
        toldSoFar(), QStringList { QStringLiteral("2 files could not be backed up. They wait for a retry") });
}

QTEST_GUILESS_MAIN(tst_BackupNotices)

#include "tst_backupnotices.moc"
