/*
 * Registers the computer as a device with a form POST and keeps the device record the reply
 * describes. The target supplies both the URL path, from the device name, and the form fields.
 */
#include "createdevicetask.h"

#include "replyxml.h"
#include "taskpaths.h"

#include <QUrl>

namespace Hftp {

CreateDeviceTask::CreateDeviceTask(const ServerPath &target, HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(target, access, parent, 0, nullptr)
{
}

QString CreateDeviceTask::description() const
{
    return QStringLiteral("Create/Link device %1").arg(target().deviceName());
}

QByteArray CreateDeviceTask::form(const ServerPath &target)
{
    // Encoding keeps a value inside its field: the display name "Home & Work" is sent as
    // "Home%20%26%20Work", so its "&" does not start a new field.
    return "cid=" + QUrl::toPercentEncoding(target.clientId())
        + "&type=" + QUrl::toPercentEncoding(target.deviceType())
        + "&display_name=" + QUrl::toPercentEncoding(target.displayName());
}

Error CreateDeviceTask::start()
{
    if (hasRequestInFlight()) {
        setError(Error(Error::AlreadyStarted, QString()));
        return lastError();
    }
    Error error = taskpaths::checkTarget(target(), false);
    QString path;
    if (error.code() == Error::NoError)
        error = taskpaths::userPath(username(), QLatin1Char('/') + target().deviceName(), &path);
    if (error.code() != Error::NoError) {
        setError(error);
        return lastError();
    }
    return postFormWithToken(makeRequest(path, {}, true), form(target()));
}

void CreateDeviceTask::parseData(QByteArray data)
{
    // Cleared first so that a device from an earlier reply cannot outlive a failed read.
    m_device = Device();
    const Error read = replyxml::readElement(
        data, QStringLiteral("device"), [this](QXmlStreamReader &reader) { m_device = Device(reader); });
    // A blank body is accepted and leaves the device empty; other unreadable content is an error.
    if (read.code() != Error::NoError && !replyxml::isBlank(data))
        setError(read);
}

} // namespace Hftp
