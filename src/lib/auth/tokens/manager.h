#pragma once

#include "error.h"
#include "oidc/networkthread.h"
#include "records/credentials.h"
#include "records/hauthconfig.h"
#include "records/metatypes.h"

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace hauth {

// The one owner of the client's sign-in token, on the sign-in thread: loads
// the stored token, refreshes it before it runs out, stores every new token
// and verifies the write, hands the token to whoever asks, notices
// authentication failures, migrates a token of the older scheme (no
// id_token) to an OpenID Connect token, and names or ends the session.
// Other threads call username() only; everything else arrives as queued
// calls of the slots (through hauth::store).
//
//   Constructed --initialize--> Loaded ----token due--> Refreshing --ok--> Loaded
//                     |            ^                        |
//                     |            +------- new token ------+--auth failure--> NeedsCredentials
//                     +--no valid stored token--> NeedsCredentials --new token--> Loaded
//   Loaded --access token refused--> Refreshing;  --its replacement refused too--> NeedsCredentials
//   Loaded(older scheme) --initialize--> Migrating --OpenID token stored--> Loaded
//   Migrating --failure--> retry in 30 s;  --customer group differs--> refresh stopped for good
class manager : public QObject
{
    Q_OBJECT

public:
    using read_fn = std::function<QByteArray(const QString &key)>;
    using write_fn = std::function<void(const QString &key, const QByteArray &bytes)>;
    using reply_fn = std::function<void(std::shared_ptr<hauth::token>, std::shared_ptr<hauth::error>)>;

    static const char *const TokenKey;
    static const char *const RegistrationKey;

    struct timing
    {
        int refresh_check_ms = 500;
        int patch_retry_ms = 30000;
        std::function<qint64()> now_secs; // the system clock when empty
        networkthread::timing network;

        // The defaults, with the sign-in requests' time limit taken from
        // HARVO_SIGNIN_TIMEOUT_MS when set (end-to-end tests shorten it).
        static timing from_environment();
    };

    manager(read_fn read, write_fn write, credentials_func credentials);
    ~manager() override;

    // Before initialize: compressed times for tests.
    void set_timing(const timing &t) { m_timing = t; }

    // Any thread.
    QString username();
    std::shared_ptr<token> current_token() const;
    bool needs_credentials() const;
    bool is_migrating() const { return m_migrating; }
    networkthread *network() const { return m_network.get(); }

signals:
    void initial_token_loaded(bool ok);
    void session_renamed(Error err);
    void customer_group_mismatch(QString application_customer_group, QString user_customer_group);
    void two_factor_auth_code_required();
    void token_created(std::shared_ptr<hauth::token> token, std::shared_ptr<hauth::error> error);
    void token_created_or_not(std::shared_ptr<hauth::token> token, bool existed);
    void authentication_error();
    void logged_out();

private slots:
    void token_complete(std::shared_ptr<hauth::token> token, std::shared_ptr<hauth::error> error);

public slots:
    void logout();
    void rename_session(QString name);
    void setUsername(QString username);
    void auto_setup_create_token(
        QString username, QString hfstoken, std::shared_ptr<hauth::openidcconfig> cfg);
    void create_new_token(std::shared_ptr<hauth::openidcconfig> cfg, QString code);
    void initialize(hauth::hauthconfig cfg);
    void get();
    // As get(), but a current token that needs no refresh goes to reply alone
    // (not to every store) while no refresh or sign-in of the manager's own is
    // still to answer; every other answer is token_created's, as get()'s.
    void get_for(hauth::manager::reply_fn reply);
    // An access token the service refused (HTTP 401): answered with the
    // current token when it is another one, else by a refresh. A refused
    // token that a renewal handed out is an authentication failure.
    void renew(QString refused, bool afterRenewal);
    void get_if_exists();
    void set_credentials_func(hauth::credentials_func fn);
    // Stores a token obtained elsewhere (a sign-in whose account was checked
    // first) as if it had just been made here.
    void adopt_token(std::shared_ptr<hauth::token> token);
    // Stops the timers and drops the network object (its replies are
    // aborted), so that the sign-in thread can end; run on that thread.
    void stop();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    qint64 now() const;
    std::shared_ptr<token> read_stored() const;
    void set_current(const std::shared_ptr<token> &t);
    void start_patch();
    void start_patch_retry();
    void stop_patch_retry();
    void user_info_received(std::shared_ptr<token> t, const QString &group, const QString &user,
        const Error &err, bool afterRefresh);
    bool is_auth_failure(const error &e) const;
    void report_auth_failure();
    void refresh(const std::shared_ptr<token> &t);
    void answer_get(const reply_fn *reply);

    read_fn m_read;
    write_fn m_write;
    hauthconfig m_config;
    timing m_timing;
    bool m_migrating = false;
    std::shared_ptr<networkthread> m_network;

    mutable QMutex m_slotMutex;
    bool m_needsCredentials = false;
    std::shared_ptr<registration> m_registration;
    std::shared_ptr<token> m_token;
    bool m_authFailureReported = false;
    int m_creations = 0; // sign-ins whose answer is still to come
    bool m_refreshing = false; // a refresh's answer is still to come

    int m_refreshTimer = -1;
    int m_patchTimer = -1;
    bool m_stopped = false;

    QMutex m_credentialsMutex;
    credentials_func m_credentials;
    QString m_username;
};

} // namespace hauth
