#pragma once

#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// One downloadable file of the update manifest (a "bin" or "script" element).
class ChannelEntry
{
public:
    ChannelEntry() = default;
    // Reads url, size, md5 and name from the current token up to the end of
    // the "bin" or "script" element, or to the end of the data.
    explicit ChannelEntry(QXmlStreamReader &reader);

    QString url;
    qint64 size = 0;
    QString md5;
    QString name;
};

} // namespace Hftp
