#pragma once

#include <QMetaType>
#include <QString>

class QXmlStreamReader;

// A one-time token of the service's older sign-in scheme, appended to browser
// links and sent with share changes. Copied by value.
class HToken
{
public:
    HToken() = default;

    // Reads "authToken" and "username" anywhere in the document; valid when it
    // read without an XML error.
    static HToken fromXml(QXmlStreamReader &reader);

    bool valid = false;
    QString username;
    QString token;
    qint32 extra = 0;
};

Q_DECLARE_METATYPE(HToken)
