#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace hupl {

// The service's answer to an allocate request that wants data.
struct allocation
{
    static std::shared_ptr<allocation> from_json(const QByteArray &body);

    QString name;
    QString path;
    QString state;
    QString upload_url;
    qint64 bytes = -1;
    qint64 resume_pos = 0;
};

using allocation_ptr = std::shared_ptr<allocation>;

} // namespace hupl
