#pragma once

#include <QMetaType>
#include <QString>

#include <functional>
#include <memory>

namespace hauth {

// Who signs in: the account's user name (both owners leave the password empty).
struct credentials
{
    QString username;
    QString password;
};

using credentials_func = std::function<std::shared_ptr<credentials>()>;

} // namespace hauth

Q_DECLARE_METATYPE(hauth::credentials_func)
