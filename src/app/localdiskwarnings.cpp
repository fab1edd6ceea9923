/*
 * Turns refused writes on the data folder's disk into at most one tray notice for each kind of
 * refusal. A failed log write becomes an Error that is queued to the application's event loop and
 * reported there to the error hub. warnOnce then filters what it is given by context and code,
 * drops a code it has met before, and queues the notice. The codes already met are shared by all
 * callers for the life of the process.
 */
#include "localdiskwarnings.h"

#include "applicationstate.h"
#include "diskwriteerror.h"
#include "errorhub.h"
#include "logging.h"
#include "whitelabel.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

namespace localdisk {

namespace {

QString text(const char *source)
{
    return QCoreApplication::translate("localdisk", source);
}

} // namespace

void watchLogFile()
{
    // An errno that fromErrno does not know still reaches the hub, as UnkownError with its number
    // in the text; warnOnce lets that code pass without a notice.
    hlog::setWriteFailureHandler([](int errorNumber, const QString &path) {
        Error error = diskerror::fromErrno(errorNumber, QFileInfo(path).absolutePath());
        if (error.code() == Error::NoError)
            error = Error(Error::UnkownError,
                QStringLiteral("The log file %1 cannot be written (errno %2)").arg(path).arg(errorNumber));
        // Reported from the event loop: the failed line may have been logged
        // anywhere, under any lock.
        if (QCoreApplication *app = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                app, [error] { Errorhub::instance()->reportError(error, diskerror::LogContext); },
                Qt::QueuedConnection);
    });
}

void warnOnce(const Error &error, const QString &context)
{
    if (context != diskerror::LogContext && context != diskerror::DataFolderContext)
        return;
    if (error.code() != Error::NoSpaceOnDevice && error.code() != Error::PermissionDenied)
        return;
    // One set for all threads, keyed by the error code alone: a full disk met first by the log and
    // then by the data folder is told once, while a later PermissionDenied still gets its own
    // notice.
    static QMutex mutex;
    static QSet<int> warned;
    {
        // The look-up and the insert share one lock, or two threads with the same code could both
        // pass. It is released before the texts are built and posted.
        QMutexLocker lock(&mutex);
        if (warned.contains(error.code()))
            return;
        warned.insert(error.code());
    }
    const QString product = WhiteLabel::instance()->productName();
    const bool full = error.code() == Error::NoSpaceOnDevice;
    const QString title = full ? text("The disk is full") : text("The data folder cannot be written");
    QString body = error.message() + QLatin1Char(' ');
    if (full)
        body += text("Free some space on it: until then %1 cannot keep its log and its lists up to date.")
                    .arg(product);
    else
        body += text("Downloads and restores wait until %1 can write there again.").arg(product);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued: at start-up this runs before the tray is there to show it.
    QMetaObject::invokeMethod(
        app,
        [title, body] {
            Harvo::ApplicationState::postTrayMessage(
                Harvo::TrayMessage(title, body, {}, Harvo::TrayMessage::Notice));
        },
        Qt::QueuedConnection);
}

} // namespace localdisk
