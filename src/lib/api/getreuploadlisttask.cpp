/*
 * Fetches the checksums listed under the user's UPLOAD_CHECKSUMS task and appends them to
 * m_checksums in document order, duplicates included.
 */
#include "getreuploadlisttask.h"

#include "internaltaskhost.h"

namespace Hftp {

GetReuploadListTask::GetReuploadListTask(HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 1, nullptr)
{
    setRetryLimit(0);
}

QString GetReuploadListTask::description() const
{
    return QStringLiteral("GRULT");
}

Error GetReuploadListTask::start()
{
    QUrl url;
    const Error error = internaltaskhost::url(
        QStringLiteral("/opin/tasks/%1/UPLOAD_CHECKSUMS/getInfo"), { username() }, &url);
    if (error.code() != Error::NoError)
        return setError(error);
    QNetworkRequest request = buildRequest(url);
    request.setRawHeader("Accept", "application/xml");
    return getWithToken(request);
}

void GetReuploadListTask::parseData(QByteArray data)
{
    m_reader.addData(data);
    while (!m_reader.atEnd()) {
        m_reader.readNext();
        if (m_reader.hasError())
            break;
        if (m_reader.isStartElement() && m_reader.name() == QLatin1String("checksum")) {
            m_reader.readNext();
            // An empty "checksum" element is followed by its end tag, not by text, and so adds no
            // entry. The text is copied because the reader's view of it ends with the next token.
            if (m_reader.isCharacters())
                m_checksums.push_back(m_reader.text().toString());
        }
    }
    // A blank body counts as an empty list; in other cases a parse error fails the task, though
    // checksums read before it stay in the list.
    if (m_reader.hasError() && !data.trimmed().isEmpty())
        setError(Error(
            Error::XmlError, QStringLiteral("Unreadable checksum list: %1").arg(m_reader.errorString())));
}

} // namespace Hftp
