#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

namespace hupl {

// The service's JSON error body; absent or mistyped members read as empty.
struct uploaderror
{
    static std::shared_ptr<uploaderror> from_json(const QByteArray &body);

    QString message;
    QString x_id;
    QString cause;
    int code = 0;
};

} // namespace hupl
