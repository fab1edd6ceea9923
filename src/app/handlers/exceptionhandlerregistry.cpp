/*
 * Passes an exception to the first named handler that claims it, else to the default handler.
 * Ownership goes with it, so the caller must not touch the exception after dispatch, whatever the
 * answer.
 */
#include "exceptionhandlerregistry.h"

#include "exception.h"
#include "exceptionhandler.h"
#include "logger.h"

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

} // namespace

ExceptionHandlerRegistry &ExceptionHandlerRegistry::instance()
{
    static ExceptionHandlerRegistry registry;
    return registry;
}

// The default handler is kept outside the table, so handler("default") finds nothing and dispatch
// tries it last.
void ExceptionHandlerRegistry::add(const QString &name, ExceptionHandler *handler)
{
    if (name == QLatin1String("default"))
        m_default = handler;
    else
        m_handlers.insert(name, handler);
}

bool ExceptionHandlerRegistry::dispatch(Exception *exception)
{
    // QHash has no fixed order, so two handlers should not claim the same type.
    for (auto it = m_handlers.cbegin(); it != m_handlers.cend(); ++it) {
        if (it.value() && it.value()->canHandle(exception)) {
            log().trace(QStringLiteral("handler %1 can take care of this exception").arg(it.value()->name()));
            it.value()->handle(exception);
            return true;
        }
    }
    if (m_default) {
        log().trace(QStringLiteral("Using the default handler"));
        m_default->handle(exception);
        return true;
    }
    delete exception;
    return false;
}
