/*
 * Gathers facts about the running program as key and value pairs and writes such pairs as a small
 * XML document. collect hashes the program file block by block and marks the record sendable as
 * its last step. toXml works on any map it is given and passes the values, but not the keys,
 * through xmlSafe.
 */
#include "sessiondata.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QXmlStreamWriter>

namespace Crashreporter {

namespace {

// XML 1.0 holds tab, line feed, carriage return and the printable ranges only.
QString xmlSafe(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A proper pair is kept whole and ++i steps over its second half: D83D DE00 stays, while a
        // lone D83D falls through to the range test and is dropped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c).append(text.at(++i));
            continue;
        }
        const ushort u = c.unicode();
        if (u == 0x9 || u == 0xA || u == 0xD || (u >= 0x20 && u < 0xD800) || (u >= 0xE000 && u < 0xFFFE))
            out.append(c);
    }
    return out;
}

} // namespace

SessionData SessionData::collect(const QString &version)
{
    SessionData data;
    QFile program(QCoreApplication::applicationFilePath());
    if (!program.open(QIODevice::ReadOnly)) {
        data.error = Error(Error::UnkownError, QStringLiteral("Could not open file"));
        return data;
    }
    QCryptographicHash md5(QCryptographicHash::Md5);
    while (!program.atEnd()) {
        const QByteArray block = program.read(4096);
        // A failed read gives an empty block while atEnd can still be false; without the break the
        // loop would not end.
        if (block.isEmpty())
            break;
        md5.addData(block);
    }
    program.close();
    data.error = Error();
    data.values.insert(QStringLiteral("version_when_detected"), version);
    data.values.insert(QStringLiteral("checksum"), QString::fromLatin1(md5.result().toHex()));
    data.values.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    data.notSendable = false;
    return data;
}

QByteArray SessionData::toXml(const QMap<QString, QString> &values)
{
    QByteArray bytes;
    QXmlStreamWriter writer(&bytes);
    writer.writeStartDocument(QStringLiteral("1.0"));
    writer.writeStartElement(QStringLiteral("data"));
    // QMap runs in key order, so PATH comes before checksum. Keys become element names and must be
    // valid as such.
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        writer.writeTextElement(it.key(), xmlSafe(it.value()));
    writer.writeEndElement();
    writer.writeEndDocument();
    return bytes;
}

} // namespace Crashreporter
