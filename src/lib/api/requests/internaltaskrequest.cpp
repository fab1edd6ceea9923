/*
 * Gives the task host requests their common sending and reading steps. getFromTaskHost() records a
 * refused name or missing host and sends nothing; otherwise it asks for XML with the token.
 * readTexts() is then called from a derived parseData().
 */
#include "internaltaskrequest.h"

#include "internaltaskhost.h"

namespace Hftp {

InternalTaskRequest::InternalTaskRequest(HNetworkAccessManager *access, QObject *parent, int readMode)
    : NetworkRequest(ServerPath(), access, parent, readMode, nullptr)
{
    setRetryLimit(0);
}

Error InternalTaskRequest::getFromTaskHost(
    const QString &pattern, const QStringList &names, int driveNameIndex)
{
    QUrl url;
    const Error error = internaltaskhost::url(pattern, names, &url, driveNameIndex);
    if (error.code() != Error::NoError) {
        setError(error);
        return lastError();
    }
    QNetworkRequest request = buildRequest(url);
    request.setRawHeader("Accept", "application/xml");
    return getWithToken(request);
}

void InternalTaskRequest::readTexts(xml::GuardedXmlReader &reader, const QByteArray &data,
    QLatin1String element, const QString &what, const std::function<void(const QStringRef &)> &take)
{
    reader.addData(data);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.hasError())
            break;
        if (reader.isStartElement() && reader.name() == element) {
            // An empty element is followed by its end tag, not by characters, so take() is not
            // called for it.
            reader.readNext();
            if (reader.isCharacters())
                take(reader.text());
        }
    }
    // An empty or all-space body also makes the reader fail, but here it means an empty list and
    // is no error.
    if (reader.hasError() && !data.trimmed().isEmpty())
        setError(Error(Error::XmlError, QStringLiteral("Unreadable %1: %2").arg(what, reader.errorString())));
}

} // namespace Hftp
