#pragma once

#include "error.h"
#include "records/hauthconfig.h"
#include "records/metatypes.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class HNetworkAccessManager;
class QNetworkRequest;

namespace hauth {

class openidcconfigmaintainer;

// Every network exchange of the token manager with the OpenID Connect realm
// and the service's account interface: code exchange with PKCE, password
// grants, refresh with throttled retries, the legacy migration requests,
// session naming and logout. Despite the name it is a QObject living on the
// sign-in thread; everything here runs there, so nothing is locked.
//
// Refresh:
//   Idle --refresh_token--> InFlight --reply--> Idle (token_ready)
//   InFlight --time limit--> Late (still InFlight: its answer is awaited)
//   Late --no answer within refresh_wait_ms--> Queued, the attempt kept open
//   InFlight --retryable failure--> Queued --retry timer--> InFlight
//   Queued --tenth failure in a row--> Idle (token_ready with the error)
//   any --an open attempt answers with a token--> Idle (token_ready, ok)
//
// Refresh tokens rotate: the provider spends the one sent as the request
// arrives, so an attempt that ran out of time may still carry the only
// valid successor. Such an attempt is never cut off by the time limit, no
// second one is sent while it is awaited, and a refusal of a later attempt
// waits for the earlier ones' answers before it counts.
//
// Secrets (codes, passwords, tokens, client secrets, request bodies) are
// never logged; of a refused reply only its status and the provider's error
// code are. Every reply is cut off beyond 1 MiB.
class networkthread : public QObject
{
    Q_OBJECT

public:
    using config_load_callback = std::function<void(std::shared_ptr<hauth::openidcconfig>, bool)>;
    using Form = QList<QPair<QString, QString>>;

    static constexpr int MaxConsecutiveFailures = 10;
    // Refresh attempts whose answer is still taken, the current one included.
    static constexpr int MaxOpenRefreshes = 3;

    struct timing
    {
        int post_timeout_ms = 30000;
        // How long a refresh past its time limit is awaited before another
        // one is sent; its answer is still taken after that.
        int refresh_wait_ms = 600000;
        // Delay of the retry timer's k-th start.
        std::function<int(int k)> retry_delay = &networkthread::retry_delay_ms;
    };

    explicit networkthread(const hauthconfig &config, QObject *parent = nullptr);
    ~networkthread() override;

    // Before init: compressed times for tests.
    void set_timing(const timing &t) { m_timing = t; }
    // The account API host of session naming; the brand's API host by default.
    void set_account_api_url(const QString &url) { m_accountApiUrl = url; }

    static int retry_delay_ms(int k);
    static QByteArray encode_form(const Form &form);

    int in_flight() const { return m_inFlight.size(); }
    int queued_retries() const { return int(m_retryQueue.size()); }
    bool is_refreshing() const { return m_refreshing; }

signals:
    void retried();
    void token_ready(std::shared_ptr<hauth::token> token, std::shared_ptr<hauth::error> error);

public slots:
    void init();
    void logout(std::shared_ptr<hauth::token> token, std::function<void()> callback);
    void patch_token(QString devicename, std::shared_ptr<hauth::token> token);
    void create_token(std::shared_ptr<hauth::openidcconfig> cfg, QString code);
    void refresh_token(std::shared_ptr<hauth::token> token, std::shared_ptr<hauth::registration> reg);
    void get_user_info_for_patch(std::shared_ptr<hauth::token> token,
        std::function<void(std::shared_ptr<hauth::token>, QString, QString, Error)> callback);
    void load_config(QString provider, config_load_callback callback);
    void set_session_name(
        std::shared_ptr<hauth::token> token, QString device_name, std::function<void(Error)> callback);
    void setup_from_hfstoken(QString username, QString hfstoken, std::shared_ptr<hauth::openidcconfig> cfg);

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    using Completion = std::function<void(int status, const QByteArray &body, QNetworkReply *reply)>;
    using RetryEntry
        = std::shared_ptr<QPair<std::shared_ptr<hauth::token>, std::shared_ptr<hauth::registration>>>;
    // Called at the time limit instead of aborting the request.
    using LateHandler = std::function<void()>;

    struct refresh_attempt
    {
        QNetworkReply *reply = nullptr;
        std::shared_ptr<hauth::token> old;
        std::shared_ptr<hauth::registration> reg;
        bool late = false; // past the time limit, still awaited
        bool current = true; // false: another attempt went out, this answer is still taken
        bool superseded = false; // another attempt brought the token: this answer is moot
    };
    using Attempt = std::shared_ptr<refresh_attempt>;

    QNetworkReply *post(
        QNetworkRequest request, const QByteArray &body, Completion done, LateHandler late = {});
    QNetworkReply *post_form(
        QNetworkRequest request, const Form &form, Completion done, LateHandler late = {});
    void post_json(QNetworkRequest request, const QJsonObject &object, Completion done);
    QNetworkRequest get_request(const QUrl &url) const;
    void on_token_ready(const std::shared_ptr<hauth::token> &token);
    void refresh_reply(const Attempt &attempt, int status, const QByteArray &body, QNetworkReply *reply);
    void refresh_late(const Attempt &attempt);
    void stop_waiting(const Attempt &attempt);
    void settle_after_token();
    void release_held_refusal();
    void forget_attempt(const Attempt &attempt);
    void queue_refresh_retry(const std::shared_ptr<hauth::token> &token,
        const std::shared_ptr<hauth::registration> &reg, const std::shared_ptr<hauth::error> &error);
    void start_retry_timer();
    void exchange_one_time_token(
        const QString &devicename, std::shared_ptr<hauth::token> token, const QString &ott);
    void emit_failure(const QString &message);

    bool m_retryMode;
    QByteArray m_userAgent;
    QString m_apiUrl;
    QString m_brand;
    QString m_accountApiUrl;
    timing m_timing;

    std::shared_ptr<HNetworkAccessManager> m_access;
    std::shared_ptr<openidcconfigmaintainer> m_configs;
    bool m_started = false;
    bool m_refreshing = false;
    int m_requestCounter = 0;
    QHash<int, QNetworkReply *> m_inFlight;
    qint64 m_createdMs;
    std::vector<RetryEntry> m_retryQueue;
    std::vector<Attempt> m_attempts; // open refreshes, oldest first
    // A refusal that waits for the answers of earlier open attempts.
    std::shared_ptr<hauth::token> m_heldToken;
    std::shared_ptr<hauth::error> m_heldError;
    int m_failures = 0;
    bool m_resetAccess = false;
    int m_retryTimer = -1;
    int m_retryAttempt = 0;
};

// A provider reply turned into the error the caller sees: a failing status
// never reads as success, whatever the body held.
std::shared_ptr<error> reply_error(
    int status, const QByteArray &body, QNetworkReply *reply, const token &parsed);

} // namespace hauth
