/*
 * Sends a links request for one name and checks the reply's form before a derived task parses it.
 * sendFor() records and returns the refusal without sending when the name is not a single path
 * segment.
 */
#include "linkstask.h"

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "taskpaths.h"
#include "whitelabel.h"

#include <QXmlStreamReader>

namespace Hftp {

LinksTask::LinksTask(HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
{
}

Error LinksTask::sendFor(const QString &pathFormat, const QString &name, const QString &refusal)
{
    if (!taskpaths::isSafeSegment(name)) {
        setError(Error(Error::InvalidRequest, refusal));
        return lastError();
    }
    QNetworkRequest request = makeRequest(
        pathFormat.arg(name), { { QStringLiteral("APIKEY"), WhiteLabel::instance()->linksApiKey() } }, false);
    request.setRawHeader("Accept", "application/xml");
    // A silent service must not leave the menu's links pending for ever.
    setTimeout(60);
    return getWithoutToken(request);
}

bool LinksTask::acceptDocument(const QByteArray &data)
{
    Hftp::xml::GuardedXmlReader reader(data, Hftp::xml::kMaxRecordBody);
    // The reader meets an error only when it gets there, so the whole body is walked; a document
    // cut off near its end would otherwise pass.
    while (!reader.atEnd())
        reader.readNext();
    if (!reader.hasError())
        return true;
    setError(
        Error(Error::XmlError, QStringLiteral("Unreadable links document: %1").arg(reader.errorString())));
    return false;
}

} // namespace Hftp
