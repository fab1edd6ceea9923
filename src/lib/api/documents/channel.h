#pragma once

#include "channelentry.h"

#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

namespace Hftp {

// The update manifest: <version/>, <pc> and <mac>, each with a <bin> and a
// <script> entry. Urls are as the document gives them; the update check puts
// the download base in front and sets force from its reply header.
class Channel
{
public:
    // "\nWin: [ md5 : size ] url \nMac: [ md5 : size ] url" of the two programs.
    QString update_info_text() const;

    QString version;
    ChannelEntry pcBin;
    ChannelEntry pcScript;
    ChannelEntry macBin;
    ChannelEntry macScript;
    bool force = false;
};

// Reads the manifest from the current token to the end of the data.
Channel readChannel(QXmlStreamReader &reader);

} // namespace Hftp

Q_DECLARE_METATYPE(Hftp::Channel)
