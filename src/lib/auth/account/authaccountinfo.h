#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace Hftp {
class stub;
}

// The process-wide customer record of the service's account interface
// (brand code, e-mail, quota): fetched when polling starts, refreshed when
// older than an hour, never asked for twice within a minute. Callers wait
// for the next fresh record through callbacks, each called once. Every
// static function but current() takes one process-wide lock; the instance
// lives on the thread that started polling.
class accountinfo : public QObject
{
    Q_OBJECT

public:
    // This client's origin: user, application, computer and update channel.
    // Nested: the push notifications' origin record of a remote change
    // carries the same name at global scope, and both meet in one program.
    struct OriginRecord
    {
        QString user;
        QString application;
        QString computer;
        QString channel;
    };

    struct timing
    {
        int poll_timer_ms = 60000;
        qint64 spacing_secs = 60;
        qint64 max_age_secs = 3600;
        std::function<qint64()> now_secs; // the system clock when empty
    };

    static void startPolling();
    // Drops the instance and its waiting callbacks (exit, tests).
    static void stopPolling();
    static void request(std::function<void()> callback);
    static QString brandCode();
    static QString customerGroup();
    static QString email();
    static OriginRecord current();
    // Before startPolling: the stub and times the next instance uses.
    static void configure(std::function<std::shared_ptr<Hftp::stub>()> makeStub, const timing &t);

    accountinfo(std::shared_ptr<Hftp::stub> stub, const timing &t);
    ~accountinfo() override;

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    qint64 now() const;
    void poll();
    void push();
    void schedulePush();

    std::shared_ptr<Hftp::stub> m_stub;
    timing m_timing;
    int m_pollTimer = -1;
    int m_pushTimer = -1;
    qint64 m_lastUpdate = 0;
    qint64 m_lastRequest = 0;
    QString m_email;
    QString m_name;
    QString m_customerGroup;
    QString m_brandCode;
    QString m_languageCode;
    QString m_countryCode;
    qint64 m_usage = 0;
    qint64 m_quota = 0;
    QList<std::function<void()>> m_waiting;
};
