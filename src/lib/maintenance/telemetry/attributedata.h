#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace intercom {

// What the service's customer-messaging hook learns of this desktop client.
class data
{
public:
    bool isValid() const { return !user_id.isEmpty(); }
    // Indented JSON; now is whole seconds since 1970, UTC (the clock when -1).
    QByteArray toJson(qint64 now = -1) const;

    QString user_id;
    QString desktop_version;
    QString desktop_os;
    QString desktop_update_channel;
};

} // namespace intercom

Q_DECLARE_METATYPE(intercom::data)
