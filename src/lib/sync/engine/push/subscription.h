#pragma once

#include <QMetaType>
#include <QString>
#include <QUuid>

#include <memory>

namespace HNote {

// The push service's answer to a subscription: the subscribed path and the
// newest event the subscription refers to.
struct subscription
{
    QString path;
    QUuid uuid;
};

} // namespace HNote

// The signed-in user's name and access token, as the websocket URL needs them.
struct Credentials
{
    QString username;
    QString accessToken;
};

Q_DECLARE_METATYPE(std::shared_ptr<HNote::subscription>)
Q_DECLARE_METATYPE(Credentials)
