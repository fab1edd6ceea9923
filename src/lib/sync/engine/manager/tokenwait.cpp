/*
 * Keeps asking for a token until a usable one arrives, then calls the callback given at
 * construction. start() makes one request, arrived() either finishes or arms the retry timer, and
 * the timer calls start() again. Each request has its own ticket, by which late answers are told
 * apart.
 */
#include "manager/tokenwait.h"

#include "error.h"
#include "logger.h"
#include "tokensource.h"

#include <QPointer>

namespace HSync {

namespace {
const hlog::Logger &log = hlog::logger(QStringLiteral("HSMW"));
} // namespace

TokenWait::TokenWait(std::function<void()> fresh, QObject *parent)
    : QObject(parent)
    , m_fresh(std::move(fresh))
{
    m_retry.setSingleShot(true);
    m_retry.setTimerType(Qt::CoarseTimer);
    // A single-shot timer is already inactive when it fires, so isWaiting() does not block this
    // start().
    connect(&m_retry, &QTimer::timeout, this, [this] { start(m_retryMs); });
}

TokenWait::~TokenWait() = default;

void TokenWait::start(int retryMs)
{
    if (isWaiting())
        return;
    m_retryMs = retryMs;
    m_source = Hftp::make_token_source();
    // The pointer's identity is what counts, not the number in it.
    const auto ticket = std::make_shared<int>();
    m_ticket = ticket;
    QPointer<TokenWait> self(this);
    m_source->get([self, ticket](const QString &token, const Error &error) {
        if (self)
            self->arrived(ticket, token, error.code());
    });
}

void TokenWait::cancel()
{
    m_ticket.reset();
    m_retry.stop();
    m_source.reset();
}

void TokenWait::arrived(const std::shared_ptr<int> &ticket, const QString &token, Error::ErrorType code)
{
    // After cancel() or a newer request the tickets differ, and the old answer is dropped.
    if (ticket != m_ticket)
        return;
    m_ticket.reset();
    m_source.reset();
    // An empty token without an error counts as a refusal too.
    const Error::ErrorType refused
        = token.isEmpty() && code == Error::NoError ? Error::AuthenticationError : code;
    if (refused != Error::NoError) {
        log.warn(QStringLiteral("No fresh token yet: %1").arg(errorTypeName(refused)));
        m_retry.start(m_retryMs);
        return;
    }
    log.info(QStringLiteral("Fresh token. Sync goes on"));
    if (m_fresh)
        m_fresh();
}

} // namespace HSync
