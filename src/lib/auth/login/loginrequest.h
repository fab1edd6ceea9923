#pragma once

#include "error.h"
#include "link/messages.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class HNetworkAccessManager;

namespace Hftp {
class stub;
}

namespace hauth {

class networkthread;
class openidcconfig;
class token;

// What the main program does with the wizard's sign-in: it exchanges the
// code for tokens with its own client configuration (the wizard gives only
// the code, its PKCE verifier and its callback port), reads who signed in,
// and only then stores anything: a re-authentication into another account
// changes nothing here. Then (first run) the account and its devices.
// Answers once through respond, or (re-authentication) through finish.
class loginrequest : public QObject
{
    Q_OBJECT

public:
    struct context
    {
        std::shared_ptr<HNetworkAccessManager> access;
        std::shared_ptr<openidcconfig> config; // the one this program loaded
        bool initialSetup = true;
    };
    using respond_fn = std::function<void(Error err, QString url, QStringList devices)>;
    using finish_fn = std::function<void(Error err)>;

    static void start(const login_ipc::login_request_data &request, const context &ctx, respond_fn respond,
        finish_fn finish, std::function<void()> notice);

private:
    loginrequest(const context &ctx, respond_fn respond, finish_fn finish, std::function<void()> notice);

    void exchange(const login_ipc::login_request_data &request);
    void token_answer(std::shared_ptr<token> t, const QString &failure);
    void customer_answer(const QByteArray &body);
    void account_answer(const QByteArray &body, const Error &err);
    void links_answer(const QString &upgradeUrl);
    void reply(const Error &err, const QString &url = QString(), const QStringList &devices = QStringList());
    // A re-authentication ends the session instead of answering.
    void end_session(const Error &err);

    context m_ctx;
    respond_fn m_respond;
    finish_fn m_finish;
    std::function<void()> m_notice;
    std::shared_ptr<networkthread> m_net;
    std::shared_ptr<Hftp::stub> m_stub;
    std::shared_ptr<token> m_token;
    QStringList m_devices;
    Error m_lock;
};

} // namespace hauth
