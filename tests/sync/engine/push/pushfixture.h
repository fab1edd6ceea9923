#pragma once

#include "fakehfsmodel.h"
#include "fakepushserver.h"
#include "fakeservice.h"
#include "fakeuuid.h"
#include "push/hnote.h"
#include "tokensource.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

// A token source that answers later on its own thread, as the sign-in
// component's does, with a fixed user and token (or a failure).
class FixedTokenSource : public Hftp::TokenSource
{
public:
    struct Script
    {
        QString user = QStringLiteral("anna");
        QString token = QStringLiteral("s3cret-token");
        std::atomic<bool> fail { false };
        std::atomic<int> requests { 0 };
    };

    explicit FixedTokenSource(std::shared_ptr<Script> script)
        : m_script(std::move(script))
    {
    }
    void get(Callback done) override
    {
        ++m_script->requests;
        const bool fail = m_script->fail;
        const QString token = m_script->token;
        QTimer::singleShot(0, &m_context, [done, fail, token] {
            if (fail)
                done(QString(), Error(Error::AuthenticationError, QStringLiteral("no token")));
            else
                done(token, Error());
        });
    }
    QString username() const override { return m_script->user; }

private:
    std::shared_ptr<Script> m_script;
    QObject m_context;
};

// The fake service on plain HTTP with its push endpoint, and the account
// "anna" whose changes another device makes.
inline bool startPushService(std::unique_ptr<FakeService> &service, std::unique_ptr<FakePushServer> &push,
    std::shared_ptr<FakeHfsModel> &model)
{
    service = std::make_unique<FakeService>();
    if (!service->start(FakeService::Scheme::Http))
        return false;
    push = std::make_unique<FakePushServer>(service.get());
    model = std::make_shared<FakeHfsModel>();
    model->addUser(QStringLiteral("anna"), QStringLiteral("s3cret-token"));
    push->setModel(model, QStringLiteral("OtherPC"));
    return true;
}

inline HNote::connection::TokenSourceFactory tokensFrom(std::shared_ptr<FixedTokenSource::Script> script)
{
    return [script] { return std::make_unique<FixedTokenSource>(script); };
}

// What a test of a sync session needs for the whole run: the fake service
// with its push endpoint, the token source for "anna", and the process's
// push channel set up against them. Undone by its destructor.
class SyncPushFixture
{
public:
    bool start()
    {
        if (!startPushService(service, push, model))
            return false;
        push->setNewestUuid(FakeUuid::next());
        tokens = std::make_shared<FixedTokenSource::Script>();
        Hftp::set_token_source_factory(tokensFrom(tokens));
        HNote::setup(QStringLiteral("Desktop_Harvo 1.0"), service->webSocketUrl().toString(), true);
        return true;
    }
    ~SyncPushFixture()
    {
        if (!service)
            return;
        HNote::shutdown();
        Hftp::set_token_source_factory({});
    }

    std::unique_ptr<FakeService> service;
    std::unique_ptr<FakePushServer> push;
    std::shared_ptr<FakeHfsModel> model;
    std::shared_ptr<FixedTokenSource::Script> tokens;
};
