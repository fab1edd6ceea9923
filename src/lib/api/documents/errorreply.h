#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QXmlStreamReader>

// The error document that accompanies a failed request:
// <error><code/><message/><reason/><hostname/><x-id/><cause/></error>.
// A document that cannot be read gives code 0, reason "client-xml-parse-error"
// and the reader's error text as message.
class ErrorReply
{
public:
    ErrorReply() = default;
    explicit ErrorReply(QXmlStreamReader &reader);

    // Reads a whole reply body; bodies larger than a sane error document are
    // treated as unreadable.
    static ErrorReply read(const QByteArray &body);

    int code = 0;
    QString message;
    QString reason;
    QString hostname;
    QString xId;
    QString cause;
};

Q_DECLARE_METATYPE(ErrorReply)
