/*
 * Keeps the process-wide factory for sign-in token sources and supplies a fallback source that
 * answers with NotSetup. make_token_source() copies the factory under the mutex and calls it for a
 * new source; without a factory, or when it returns null, the caller gets the fallback.
 */
#include "tokensource.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

namespace Hftp {

namespace {

// Answers later, like a real source, so that callers see one code path.
class NoTokenSource : public TokenSource
{
public:
    NoTokenSource()
        : m_alive(std::make_shared<bool>(true))
    {
    }
    ~NoTokenSource() override { *m_alive = false; }

    void get(Callback done) override
    {
        // The source holds the only strong reference, so once it is destroyed lock() fails and the
        // pending answer is dropped.
        std::weak_ptr<bool> alive = m_alive;
        QTimer::singleShot(0, [alive, done]() {
            if (alive.lock())
                done(QString(), Error(Error::NotSetup, QStringLiteral("No sign-in token source")));
        });
    }
    QString username() const override { return QString(); }

private:
    std::shared_ptr<bool> m_alive;
};

QMutex &factoryMutex()
{
    static QMutex mutex;
    return mutex;
}

TokenSourceFactory &factory()
{
    static TokenSourceFactory instance;
    return instance;
}

} // namespace

TokenSource::~TokenSource() = default;

void TokenSource::renew(const QString &refused, bool afterRenewal, Callback done)
{
    Q_UNUSED(refused)
    Q_UNUSED(afterRenewal)
    get(std::move(done));
}

void set_token_source_factory(TokenSourceFactory f)
{
    QMutexLocker lock(&factoryMutex());
    factory() = std::move(f);
}

std::unique_ptr<TokenSource> make_token_source()
{
    // The factory runs outside the lock, so it may itself call the functions below without
    // deadlock.
    TokenSourceFactory f;
    {
        QMutexLocker lock(&factoryMutex());
        f = factory();
    }
    if (f) {
        if (auto source = f())
            return source;
    }
    return std::make_unique<NoTokenSource>();
}

} // namespace Hftp
