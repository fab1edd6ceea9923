/*
 * Reads the update manifest in one flat pass over the XML tokens, with flags that record which
 * platform and entry element the reader is in. At a bin or script start inside pc or mac,
 * readChannel() hands the reader to ChannelEntry, which consumes that entry, and the loop goes on
 * from there.
 */
#include "channel.h"

namespace Hftp {

QString Channel::update_info_text() const
{
    // One arg() call fills the six markers in a single pass; in chained calls a "%20" inside a url
    // would be taken for a marker.
    return QStringLiteral("\nWin: [ %1 : %2 ] %3 \nMac: [ %4 : %5 ] %6")
        .arg(pcBin.md5, QString::number(pcBin.size), pcBin.url, macBin.md5, QString::number(macBin.size),
            macBin.url);
}

Channel readChannel(QXmlStreamReader &reader)
{
    Channel channel;
    bool inPc = false;
    bool inMac = false;
    bool inBin = false;
    bool inScript = false;
    // atEnd() is also true after a parse error, so a broken manifest returns what was read so far
    // and the error stays in the reader.
    while (!reader.atEnd()) {
        if (reader.isStartElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("pc")) {
                inPc = true;
            } else if (tag == QLatin1String("mac")) {
                inMac = true;
            } else if (tag == QLatin1String("bin")) {
                inBin = true;
            } else if (tag == QLatin1String("script")) {
                inScript = true;
            } else if (tag == QLatin1String("version")) {
                reader.readNext();
                channel.version = reader.text().toString();
            }
            if (inPc) {
                if (inBin) {
                    channel.pcBin = ChannelEntry(reader);
                    // bin is tested before script here, so a flag left set would send the
                    // following script entry into pcBin.
                    inBin = false;
                } else if (inScript) {
                    channel.pcScript = ChannelEntry(reader);
                    inScript = false;
                }
            } else if (inMac) {
                if (inScript) {
                    channel.macScript = ChannelEntry(reader);
                    inScript = false;
                } else if (inBin) {
                    channel.macBin = ChannelEntry(reader);
                    inBin = false;
                }
            }
        }
        if (reader.isEndElement()) {
            const QStringRef tag = reader.name();
            if (tag == QLatin1String("pc"))
                inPc = false;
            else if (tag == QLatin1String("mac"))
                inMac = false;
            else if (tag == QLatin1String("bin"))
                inBin = false;
            else if (tag == QLatin1String("script"))
                inScript = false;
        }
        reader.readNext();
    }
    return channel;
}

} // namespace Hftp
