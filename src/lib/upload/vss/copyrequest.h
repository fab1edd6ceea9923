#pragma once

#include "error.h"

#include <QMetaType>
#include <QString>

#include <memory>

namespace HVss {

class CopyFolder;

// One file to be copied out of a shadow copy for an upload that could not
// open it.
struct CopyRequest
{
    int id = 0;
    int attempts = 0;
    QString path;
    QString folder; // a folder of this request alone, empty until chosen
    QString target;
    qint64 size = 0; // the file's size when the current attempt started
    Error error;
    bool located = false;
    // Set once the copy is there: the copy's folder stays while it is held.
    std::shared_ptr<CopyFolder> hold;

    // "VSS(id:..)(attempts:..)  path - size", the form of every log line.
    QString text() const;
};

} // namespace HVss

Q_DECLARE_METATYPE(std::shared_ptr<HVss::CopyRequest>)
