#pragma once

#include "error.h"

#include <QByteArray>
#include <QNetworkRequest>
#include <QString>

// What the two links requests share.
namespace Hftp::linksrequest {

// A name that would address another resource ("/", "..", control characters) is refused.
bool isSafeSegment(const QString &name);
// The query of a links request: the brand's links API key.
QHash<QString, QString> query();
void setHeaders(QNetworkRequest &request);
// An error for a body that is not a well-formed document, else NoError.
Error checkDocument(const QByteArray &body);

} // namespace Hftp::linksrequest
