#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

namespace hauth {

// Start configuration of the token manager; a copyable value.
struct hauthconfig
{
    hauthconfig() = default;
    hauthconfig(const QByteArray &userAgent, const QString &apiUrl, bool retry)
        : flag(retry)
        , user_agent(userAgent)
        , api_url(apiUrl)
    {
    }

    // Retry mode of the network thread: failed refreshes are retried.
    bool flag = true;
    QByteArray user_agent;
    QString api_url;
    QString device_name;
    QString db_folder; // the data folder followed by "/db"
    QString brand; // the brand's provider code
};

} // namespace hauth

Q_DECLARE_METATYPE(hauth::hauthconfig)
