/*
 * Qt's event delivery passes through notify(), which turns a std::exception thrown by a handler
 * into a log line and the socketInUse signal.
 */
#include "hexccoreapplication.h"

#include "vsslogger.h"

#include <exception>

HExcCoreApplication::HExcCoreApplication(int &argc, char **argv)
    : QCoreApplication(argc, argv)
{
}

HExcCoreApplication::~HExcCoreApplication() = default;

bool HExcCoreApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QCoreApplication::notify(receiver, event);
    } catch (const std::exception &exception) {
        Logger::log(
            Logger::Core, QStringLiteral("Exception : %1").arg(QString::fromLocal8Bit(exception.what())));
        emit socketInUse();
        // Tells the sender the event was handled, although the handler stopped at the throw.
        return true;
    }
}
