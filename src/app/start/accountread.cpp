#include "start/accountread.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "clientcontext.h"
#include "gettask.h"
#include "hcsettings.h"
#include "hftpuser.h"
#include "logger.h"
#include "replyxml.h"
#include "taskfactory.h"

namespace {

// The application's log, as it was before the read had a class.
const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("HC"));
    return logger;
}

} // namespace

StartAccountRead::StartAccountRead(HNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
}

void StartAccountRead::start()
{
    // A child: a read still in flight when the client ends goes with it.
    Hftp::GetTask *task = Hftp::start_task<Hftp::GetTask>(
        HCSettings::instance()->uname(), m_network, static_cast<QObject *>(this));
    connect(task, &Hftp::NetworkRequest::finished, this, [this, task](int) { finished(task); });
}

void StartAccountRead::finished(Hftp::GetTask *task)
{
    task->deleteLater();
    const Error error = task->lastError();
    if (error.code() != Error::NoError) {
        if (task->httpStatus() == 401) {
            log().warn(QStringLiteral("Authentication error during startup"));
            emit refused(error);
            return;
        }
        emit read(error);
        return;
    }
    clientcontext::setLoggedIn(true);
    Hftp::User user;
    const Error readError = Hftp::replyxml::readElement(task->data(), QStringLiteral("user"),
        [&user](QXmlStreamReader &reader) { user = Hftp::User(reader); });
    if (readError.code() != Error::NoError || user.username.isEmpty()) {
        // An unreadable account document says nothing about the device: never take it as deleted.
        log().warn(QStringLiteral("Unreadable account document at startup"));
        emit read(Error(Error::XmlError, QStringLiteral("Unreadable account document")));
        return;
    }
    const QString device = HCSettings::instance()->devName();
    if (!user.hasDevice(device, Qt::CaseInsensitive)) {
        log().trace(
            QStringLiteral("Device was deleted! [%1] not in [%2]").arg(device, user.deviceNamesText()));
        emit deviceRemoved();
        return;
    }
    Harvo::AccountInfo info = Harvo::ApplicationState::accountInfo();
    info.merge(user);
    info.loaded = true;
    Harvo::ApplicationState::setAccountInfo(info);
    emit read(info.lockError.isReadLock() ? info.lockError : Error());
}
