#pragma once

#include "channel.h"
#include "clientversion.h"
#include "count.h"
#include "error.h"
#include "updateworker.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <functional>

// The main program's front end of the self-updater, in the main thread.
// It asks its worker (in a thread of its own) for the channel once an hour
// while the shell lets it, has a strictly newer version downloaded and tells
// the shell: through the check callback after every check, through
// updateAvailiable once a download has ended. The shell installs with install().
//
//   off --start--> on (timer armed, or a check at once when one is due)
//   on --timer, check due--> checking --check_finished--> on (timer: full interval)
//   checking --newer--> downloading --ok--> downloaded --install--> installing
//                           '-- failed: again after retryDelayMs, retryLimit times,
//                               then updateAvailiable(false)
//   any --stop--> off (a running check still answers)
class ClientUpdater : public QObject
{
    Q_OBJECT

public:
    using CheckCallback = std::function<void(bool newer, ClientVersion available)>;

    struct Timing
    {
        qint64 intervalSecs = 3600;
        // Length of one second of the interval, in milliseconds (tests shorten it).
        int msPerSecond = 1000;
        int retryDelayMs = 5000;
        int retryLimit = 5;
        // Whole seconds since 1970, UTC; the system clock when empty.
        std::function<qint64()> now;
    };

    // The worker's signing key is the brand's.
    ClientUpdater(const ClientVersion &current, const QString &brandId, const QString &channel,
        const QString &downloadFolder, const QByteArray &userAgent, QObject *parent = nullptr);
    ClientUpdater(const ClientVersion &current, const QString &brandId, const QString &channel,
        const QString &downloadFolder, const QByteArray &userAgent, const UpdateWorker::Config &config,
        const Timing &timing, QObject *parent = nullptr);
    ~ClientUpdater() override;

    void setCheckCallback(CheckCallback callback);

    void start();
    void stop();
    // Checks now, whatever the time and the enabled flag; one check at a time.
    void forceCheck();
    ClientVersion availableVersion() const { return m_available; }
    void install();
    void stopThread();

    bool isChecking() const { return m_running; }
    bool isDownloaded() const { return m_downloaded; }
    bool isTimerActive() const { return m_timer.isActive(); }
    int timerIntervalMs() const { return m_timer.interval(); }

signals:
    // The installation could not start.
    void updateError(Error err);
    void downloadProgress(Count completed, Count total);
    void updateAvailiable(bool newversion, ClientVersion version);

public slots:
    void check_finished(Hftp::Channel channel);

private:
    void runCheck();
    void queueDownload(const Hftp::Channel &channel);
    void timerFired();
    bool checkDue() const;
    void downloadFinished(Hftp::Channel channel, Error err);
    void installFailed(Error err);
    qint64 now() const;
    int ms(qint64 seconds) const;

    Timing m_timing;
    bool m_enabled = false;
    bool m_running = false;
    QTimer m_timer;
    qint64 m_lastCheck = 0;
    QString m_channel;
    QString m_brandId;
    QString m_folder;
    ClientVersion m_current;
    QByteArray m_userAgent;
    ClientVersion m_available;
    ClientVersion m_lastReported;
    // Gone once its thread has ended.
    QPointer<UpdateWorker> m_worker;
    QThread *m_thread = nullptr;
    bool m_installing = false;
    Hftp::Channel m_lastChannel;
    bool m_downloaded = false;
    int m_retries = 0;
    CheckCallback m_callback;
};
