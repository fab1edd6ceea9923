/*
 * Answers an authentication exception by looking for a usable token and, failing that, by a
 * sign-in session. handle asks the store, whose callback either reports outcome 0 or goes on to
 * get_new_password, which turns the session's result into an outcome. Both answers may come after
 * this object is gone, so the callbacks hold a QPointer to it and do nothing once it is null.
 */
#include "autherrorexceptionhandler.h"

#include "exception.h"
#include "hcsettings.h"
#include "logger.h"
#include "login/login.h"
#include "records/autherror.h"
#include "tokens/store.h"
#include "whitelabel.h"

#include <QPointer>
#include <QThread>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("AEEH"));
    return logger;
}

QString threadText()
{
    return QString::number(reinterpret_cast<quintptr>(QThread::currentThread()), 16);
}

} // namespace

AuthErrorExceptionHandler::AuthErrorExceptionHandler(QObject *parent)
    : ExceptionHandler(parent)
    , m_store(hauth::store::create())
{
    m_name = QStringLiteral("AuthErrorExceptionHandler");
}

AuthErrorExceptionHandler::~AuthErrorExceptionHandler() = default;

bool AuthErrorExceptionHandler::canHandle(Exception *exception)
{
    return exception && exception->type == Exception::Auth;
}

bool AuthErrorExceptionHandler::isHandling(int type)
{
    return type == Exception::Auth && m_busy;
}

// The exception is owned from the first line, so the early return frees it. A later exception
// replaces the stored one and asks the store again, even while a sign-in is open.
void AuthErrorExceptionHandler::handle(Exception *exception)
{
    std::unique_ptr<Exception> owned(exception);
    log().trace(QStringLiteral("Handling AuthErrorException exception %1").arg(exception ? exception->type : -1));
    if (!exception || exception->type != Exception::Auth || !HCSettings::instance()->isSetupCompleted())
        return;
    m_current = std::move(owned);
    m_busy = true;
    QPointer<AuthErrorExceptionHandler> self(this);
    m_store->get_if_exists([self](std::shared_ptr<hauth::token>, std::shared_ptr<hauth::error> err) {
        if (!self)
            return;
        // Only the error object decides: a null one counts as no usable token and leads to the
        // sign-in, whatever token came with it.
        if (err && err->ok()) {
            emit self->outcome(ExceptionOutcome(0));
            return;
        }
        log().debug(QStringLiteral("no usable token in thread %1").arg(threadText()));
        self->get_new_password(err);
    });
}

// Set-up is checked again because it may have been reset while the store was answering; in that
// case no outcome is reported.
void AuthErrorExceptionHandler::get_new_password(std::shared_ptr<hauth::error> err)
{
    Q_UNUSED(err)
    if (!HCSettings::instance()->isSetupCompleted())
        return;
    QPointer<AuthErrorExceptionHandler> self(this);
    const Error started
        = hauth::login::instance()->start(WhiteLabel::instance()->brandCode(), [self](Error result) {
              if (!self)
                  return;
              // A sign-in by another user or a reset asked for in the dialog is an outcome of its
              // own, 4 or 3; a result not listed here, such as a cancelled session, ends as 2.
              switch (result.code()) {
              case Error::NoError:
                  emit self->outcome(ExceptionOutcome(0));
                  break;
              case Error::NewUser:
                  emit self->outcome(ExceptionOutcome(4));
                  break;
              case Error::ResetTriggered:
                  emit self->outcome(ExceptionOutcome(3));
                  break;
              default:
                  log().warn(QStringLiteral("Unable to login: %1").arg(result.message()));
                  emit self->outcome(ExceptionOutcome(2));
              }
          });
    // A session already running answers to whoever started it; this
    // handler stays busy with it.
    if (started.code() != Error::NoError && started.code() != Error::AlreadyStarted) {
        log().warn(QStringLiteral("Unable to login: %1").arg(started.message()));
        emit outcome(ExceptionOutcome(2));
    }
}
