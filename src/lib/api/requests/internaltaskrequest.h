#pragma once

#include "guardedxmlreader.h"

#include "networkrequest.h"

#include <QStringList>
#include <QXmlStreamReader>
#include <functional>

namespace Hftp {

// What the requests to the service's internal task host share: an XML GET
// with the sign-in token of a host URL built from checked names, never retried.
//
//   created --getFromTaskHost()--> waiting for token --> sent --reply--> read --> finished
//      \--host not configured / unsafe name: refused, nothing sent
class InternalTaskRequest : public NetworkRequest
{
    Q_OBJECT

protected:
    InternalTaskRequest(HNetworkAccessManager *access, QObject *parent, int readMode);

    // Sends the GET of the host URL that pattern and names make (internaltaskhost::url).
    Error getFromTaskHost(const QString &pattern, const QStringList &names, int driveNameIndex = -1);
    // Feeds data to reader and hands take() the text of every element named
    // element. A body that does not read to its end records XmlError with what
    // in its text; what was taken is kept.
    void readTexts(Hftp::xml::GuardedXmlReader &reader, const QByteArray &data, QLatin1String element,
        const QString &what, const std::function<void(const QStringRef &)> &take);
};

} // namespace Hftp
