#pragma once

#include "error.h"
#include "fakecertificates.h"
#include "fakeservice.h"
#include "networkrequest.h"
#include "requestsettings.h"
#include "tlsconfig.h"
#include "tokensource.h"

#include <QAtomicInt>
#include <QFile>
#include <QTimer>
#include <QtTest>
#include <memory>

// Shared pieces of the API client tests: a scripted sign-in token source,
// trust in the fake service's test CA, and the server roots pointed at it.
namespace apitest {

inline const QString token()
{
    return QStringLiteral("tok-5ecret-123");
}
inline const QString user()
{
    return QStringLiteral("alice");
}

// What the next token sources do.
enum class TokenMode { Answer, Fail, Never };

inline QAtomicInt &tokenMode()
{
    static QAtomicInt mode(int(TokenMode::Answer));
    return mode;
}

inline QAtomicInt &tokenRequests()
{
    static QAtomicInt count(0);
    return count;
}

class ScriptedTokenSource : public Hftp::TokenSource
{
public:
    ScriptedTokenSource()
        : m_alive(std::make_shared<bool>(true))
    {
    }
    ~ScriptedTokenSource() override { *m_alive = false; }

    void get(Callback done) override
    {
        tokenRequests().fetchAndAddOrdered(1);
        const auto mode = TokenMode(tokenMode().loadAcquire());
        if (mode == TokenMode::Never)
            return;
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(0, [alive, done, mode]() {
            if (!alive.lock())
                return;
            if (mode == TokenMode::Fail)
                done(QString(), Error(Error::AuthenticationError, QStringLiteral("refresh refused")));
            else
                done(token(), Error());
        });
    }
    QString username() const override { return user(); }

private:
    std::shared_ptr<bool> m_alive;
};

inline void installTokenSource()
{
    Hftp::set_token_source_factory([] { return std::make_unique<ScriptedTokenSource>(); });
}

// Trusts the fake's CA as the program would through its local-use setting.
inline bool trustTestCa()
{
    QFile ca(FakeCertificates::caCertificatePath());
    if (!ca.open(QIODevice::ReadOnly))
        return false;
    static TLSConfig config(ca.readAll());
    return config.load();
}

// Every group of the endpoint table on the fake service.
inline void pointRootsAt(const QUrl &base)
{
    const QString b = base.toString(QUrl::StripTrailingSlash);
    Hftp::set_server_roots({
        { "default", { { "default", b } } },
        { "mode", { { "bin", b }, { "liststream2", b } } },
        { "umode", { { "nomultipart", b } } },
        { "tasks", { { "tasks", b } } },
        { "api", { { "api", b } } },
        { "brand", { { "default", b } } },
    });
}

// Waits for the one finished(id) of a task and for the event loop to show no second one.
// Request seconds in milliseconds, for a test whose subject is a timeout;
// success paths keep real seconds, which hold on a loaded machine.
class CompressedSeconds
{
public:
    explicit CompressedSeconds(bool active = true, int ms = 10)
        : m_saved(Hftp::NetworkRequest::secondLength())
    {
        if (active)
            Hftp::NetworkRequest::setSecondLength(ms);
    }
    ~CompressedSeconds() { Hftp::NetworkRequest::setSecondLength(m_saved); }
    CompressedSeconds(const CompressedSeconds &) = delete;
    CompressedSeconds &operator=(const CompressedSeconds &) = delete;

private:
    int m_saved;
};

inline bool waitFinished(Hftp::NetworkRequest *task, int timeoutMs = 10000)
{
    QSignalSpy spy(task, &Hftp::NetworkRequest::finished);
    if (!spy.wait(timeoutMs))
        return false;
    QCoreApplication::processEvents();
    return spy.count() == 1 && spy.at(0).at(0).toInt() == task->id();
}

} // namespace apitest
