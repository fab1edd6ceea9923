/*
 * Fills one manifest entry from the tokens up to the closing bin or script tag, taking the text
 * that follows each known tag.
 */
#include "channelentry.h"

#include "hftpxml.h"

namespace Hftp {

namespace {

// Steps to the token after the start tag; for an empty element that is its end tag, which has no
// text.
QString nextText(QXmlStreamReader &reader)
{
    reader.readNext();
    return reader.text().toString();
}

} // namespace

ChannelEntry::ChannelEntry(QXmlStreamReader &reader)
{
    const auto isEnd = [](const QStringRef &name) {
        return name == QLatin1String("bin") || name == QLatin1String("script");
    };
    xml::readRecordUntil(reader, isEnd, [this, &reader](const QStringRef &tag) {
        if (tag == QLatin1String("url"))
            url = nextText(reader);
        else if (tag == QLatin1String("size"))
            size = xml::toLongLong(nextText(reader));
        else if (tag == QLatin1String("md5"))
            md5 = nextText(reader);
        else if (tag == QLatin1String("name"))
            name = nextText(reader);
    });
}

} // namespace Hftp
