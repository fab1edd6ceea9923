#pragma once

#include "error.h"

#include <QByteArray>
#include <QMap>
#include <QString>

namespace Crashreporter {

// The small record about the running program that goes with a crash report.
struct SessionData
{
    Error error { Error::Invalidated, QString() };
    QMap<QString, QString> values;
    bool notSendable = true;

    // Version, MD5 of the program file and PATH; unsendable with an error
    // when the program file cannot be read.
    static SessionData collect(const QString &version);
    // <?xml ...?><data><key>value</key>...</data> and a line feed. Characters
    // XML cannot hold are left out.
    static QByteArray toXml(const QMap<QString, QString> &values);
};

} // namespace Crashreporter
