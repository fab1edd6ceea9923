/*
 * Counts reported errors by code and picks the signal from that count; one mutex guards both the
 * counts and the creation of the single hub.
 */
#include "errorhub.h"

#include "logger.h"

#include <QMutex>

namespace {

QMutex hubMutex;

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("ERRHUB"));
    return logger;
}

} // namespace

std::shared_ptr<Errorhub> Errorhub::instance()
{
    // Lives until exit, like the other process-wide objects.
    static auto *hub = new std::shared_ptr<Errorhub>;
    QMutexLocker lock(&hubMutex);
    if (!*hub) {
        // Done before the hub exists, so queued connections to its signals can carry an Error.
        Error::registerMetaType();
        hub->reset(new Errorhub);
    }
    return *hub;
}

void Errorhub::reportError(Error error, const QString &context)
{
    bool isNew;
    {
        QMutexLocker lock(&hubMutex);
        // Inserts 0 for an unseen code. Test and increment share one lock, so just one of several
        // threads announces a code as new.
        int &count = m_counts[error.code()];
        isNew = count == 0;
        ++count;
    }
    if (isNew)
        emit new_error(error, context);
    else
        emit repeat_error(error, context);
}

void Errorhub::logError(const QString &key, const QByteArray &detail)
{
    log().warn(QStringLiteral("%1 [%2]").arg(key, QString::fromUtf8(detail)));
}

int Errorhub::reportCount(Error::ErrorType code) const
{
    QMutexLocker lock(&hubMutex);
    return m_counts.value(code);
}
