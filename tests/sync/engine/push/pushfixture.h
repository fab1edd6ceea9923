#pragma once

#include "fakepushserver.h"
#include "fakeservice.h"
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

inline HNote::connection::TokenSourceFactory tokensFrom(std::shared_ptr<FixedTokenSource::Script> script)
{
    return [script] { return std::make_unique<FixedTokenSource>(script); };
}
