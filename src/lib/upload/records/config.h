#pragma once

#include <QMetaType>
#include <QString>

namespace hupl {

// What the uploader tells the service about this client.
struct config
{
    QString device_name; // sent as Base64 of its UTF-8 bytes
    QString user_agent;
};

} // namespace hupl

Q_DECLARE_METATYPE(hupl::config)
