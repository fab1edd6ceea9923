#pragma once

#include <QDateTime>
#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// The answer to a share creation: the "sharedFolder" element's attributes and
// the "url" of its "webGuiRedirUrl". ok is true when the answer was read to its
// end without a reader error.
struct ShareCreatedReply
{
    bool ok = false;
    QString url;
    QString spare;
    QString path;
    QString uuid;
    QString title;
    QDateTime time;
    QString host;
};

// The name some callers know the record by.
using HShareFolderStartRequest = ShareCreatedReply;

ShareCreatedReply readShareCreated(QXmlStreamReader &reader);

} // namespace Hftp
