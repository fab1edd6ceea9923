#pragma once

#include "error.h"

#include <QString>

// Moves a restored file from its temporary name to the name it is restored
// under. A file already there is never replaced nor removed: the same bytes
// are left as they are (the temporary copy goes), other content gets the
// restored file beside it under the first free conflict name, as sync names
// its conflict copies.
class RestorePlacer
{
public:
    struct Placed
    {
        Error error; // set: nothing moved, the temporary file is kept
        QString path; // where the restored bytes now are
        bool beside = false; // under a conflict name, next to an existing file
    };

    static Placed place(const QString &temporary, const QString &wanted, qint64 size, const QString &md5);
};
