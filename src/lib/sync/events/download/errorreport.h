#pragma once

#include <QByteArray>
#include <QString>

namespace HSync {

// What the download event tells the error hub about a result it cannot place.
struct ErrorReport
{
    QString message;
    QString additional;

    // {"message": ...} and, with additional text, "additional": 0.
    QByteArray toJson() const;
};

} // namespace HSync
