#pragma once

#include "error.h"
#include "hftpxml.h"

#include <QByteArray>
#include <QString>
#include <QXmlStreamReader>
#include <functional>

// Reading the one record a task's reply describes.
namespace Hftp::replyxml {

bool isBlank(const QByteArray &body);
// True when the whole body is a well-formed document of at most maxBytes
// that the reader guard accepts.
bool isWellFormed(const QByteArray &body, qint64 maxBytes);
// Hands read() a reader standing on the first start element named element.
// A record may hold many revisions, chunks or sub-folders: it is bound like a listing.
// XmlError when the body is not well-formed or holds no such element (read()
// is then not called).
Error readElement(
    const QByteArray &body, const QString &element, const std::function<void(QXmlStreamReader &)> &read);

} // namespace Hftp::replyxml
