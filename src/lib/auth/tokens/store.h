#pragma once

#include "error.h"
#include "records/credentials.h"
#include "records/hauthconfig.h"
#include "records/metatypes.h"
#include "tokens/manager.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace hauth {

// Starts the sign-in component once: the sign-in thread and the one token
// manager on it, with the owner's storage and credentials callbacks. A call
// while the thread runs returns the running manager and changes nothing.
std::shared_ptr<manager> register_metatypes(manager::read_fn read, manager::write_fn write,
    credentials_func credentials, const hauthconfig &config,
    const manager::timing &timing = manager::timing());

// A caller's handle on the token manager, made in the caller's own thread
// (which must run an event loop): requests go to the manager as queued
// calls; answers come back to this thread. Every token the manager hands out
// answers the requests queued in every store, but for the current token that
// get() finds, which comes back to the asking store alone when no other answer
// is due. Requests still queued when a store is dropped are never answered.
class store : public QObject
{
    Q_OBJECT

public:
    using token_callback = std::function<void(std::shared_ptr<hauth::token>, std::shared_ptr<hauth::error>)>;

    static std::shared_ptr<store> create();
    // Lets the manager load the stored token.
    static void initialize();
    // Stops the manager's work and ends the sign-in thread, also with a
    // request in flight. Does nothing when the thread does not run.
    static void shutdown();
    static std::shared_ptr<manager> current_manager();

    explicit store(std::shared_ptr<manager> m);
    ~store() override;

    void get(token_callback callback);
    // In place of an access token the service refused (see manager::renew).
    void renew(const QString &refused, bool afterRenewal, token_callback callback);
    // The current token when there is a valid one, else an error; never
    // starts a sign-in or a refresh.
    void get_if_exists(token_callback callback);
    void create_new_token(std::shared_ptr<hauth::openidcconfig> cfg, const QString &code);
    void auto_setup_create_token(
        const QString &username, const QString &hfstoken, std::shared_ptr<hauth::openidcconfig> cfg);
    void adopt_token(std::shared_ptr<hauth::token> token);
    void logout(std::function<void()> callback);
    void rename_session(const QString &name, std::function<void(Error)> callback);
    static void setUsername(const QString &username);
    QString username();

public slots:
    void receive_token(std::shared_ptr<hauth::token> token, std::shared_ptr<hauth::error> error);
    void receive_existing(std::shared_ptr<hauth::token> token, bool existed);
    void logged_out();

private:
    // False when it was answered at once: no manager.
    bool queue(token_callback callback);

    // This store for the sign-in thread's answers to it alone; emptied as the
    // store goes, so that no answer reaches a store being destroyed.
    struct inbox
    {
        QMutex mutex;
        store *target = nullptr;
    };
    std::shared_ptr<inbox> m_inbox;

    QString m_username;
    QList<std::shared_ptr<token_callback>> m_requests;
    QList<token_callback> m_existingRequests;
    bool m_existingConnected = false;
    QList<std::function<void()>> m_logouts;
    bool m_logoutConnected = false;
    std::shared_ptr<manager> m_manager;
};

} // namespace hauth
