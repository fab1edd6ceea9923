/*
 * Asks the service which maintenance tasks wait for the user and keeps the known ones as codes.
 * start() sends the request with a token, parseData() collects the codes in document order, and
 * tasks() turns them back into names.
 */
#include "getmaintanancetasktask.h"

#include "internaltaskhost.h"

namespace Hftp {

GetMaintananceTaskTask::GetMaintananceTaskTask(HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
{
    setRetryLimit(0);
}

QString GetMaintananceTaskTask::description() const
{
    return QStringLiteral("GetMaintanceTodoListTask");
}

Error GetMaintananceTaskTask::start()
{
    QUrl url;
    const Error error
        = internaltaskhost::url(QStringLiteral("/opin/tasks/%1/getTasks"), { username() }, &url);
    if (error.code() != Error::NoError)
        return setError(error);
    QNetworkRequest request = buildRequest(url);
    request.setRawHeader("Accept", "application/xml");
    return getWithToken(request);
}

void GetMaintananceTaskTask::parseData(QByteArray data)
{
    m_reader.addData(data);
    while (!m_reader.atEnd()) {
        m_reader.readNext();
        if (m_reader.hasError())
            break;
        if (m_reader.isStartElement() && m_reader.name() == QLatin1String("clientTask")) {
            m_reader.readNext();
            // The text must follow the start tag directly; an empty element adds nothing.
            // "device_check" matches in spite of its case and gives DeviceCheck, while an unknown
            // name is skipped, so new kinds of task do no harm to the rest.
            if (m_reader.isCharacters()) {
                const QStringRef text = m_reader.text();
                if (text.compare(QLatin1String("UPLOAD_CHECKSUMS"), Qt::CaseInsensitive) == 0)
                    m_tasks.push_back(UploadChecksums);
                else if (text.compare(QLatin1String("DEVICE_CHECK"), Qt::CaseInsensitive) == 0)
                    m_tasks.push_back(DeviceCheck);
            }
        }
    }
    // The reader reports an empty body as a premature end, but here it just means that there are
    // no tasks.
    if (m_reader.hasError() && !data.trimmed().isEmpty())
        setError(
            Error(Error::XmlError, QStringLiteral("Unreadable task list: %1").arg(m_reader.errorString())));
}

QStringList GetMaintananceTaskTask::tasks() const
{
    QStringList names;
    // Two names are enough, since parseData() stores no other codes.
    for (int code : m_tasks)
        names.append(
            code == UploadChecksums ? QStringLiteral("UPLOAD_CHECKSUMS") : QStringLiteral("DEVICE_CHECK"));
    return names;
}

} // namespace Hftp
