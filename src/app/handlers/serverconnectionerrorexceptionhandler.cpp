/*
 * Logs an exception handed to it directly and keeps it until the next one replaces it or the
 * handler is destroyed; it starts no recovery and reports no outcome.
 */
#include "serverconnectionerrorexceptionhandler.h"

#include "exception.h"
#include "logger.h"

ServerConnectionErrorExceptionHandler::ServerConnectionErrorExceptionHandler(QObject *parent)
    : ExceptionHandler(parent)
{
    m_name = QStringLiteral("ServerConnectionErrorExceptionHandler");
}

ServerConnectionErrorExceptionHandler::~ServerConnectionErrorExceptionHandler() = default;

void ServerConnectionErrorExceptionHandler::handle(Exception *exception)
{
    hlog::logger(QStringLiteral("SCEEH"))
        .trace(QStringLiteral("Handling ServerConnectionErrorException exception"));
    m_last.reset(exception);
}
