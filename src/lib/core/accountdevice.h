#pragma once

#include <QDateTime>
#include <QString>

namespace Harvo {

// One device of the account as the service reports it, without its backup
// folders. Filled from the API client's device record through from().
struct AccountDevice
{
    QString name;
    QString type;
    QString sid;
    qint64 size = 0;
    QDateTime modified;
    QString user;

    template <class Device> static AccountDevice from(const Device &device)
    {
        AccountDevice d;
        d.name = device.name;
        d.type = device.type;
        d.sid = device.sid;
        d.size = device.size;
        d.modified = device.modified;
        d.user = device.user;
        return d;
    }
};

} // namespace Harvo
