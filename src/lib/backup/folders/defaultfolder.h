#pragma once

#include "error.h"

#include <QMetaType>
#include <QString>

// A folder chosen at set-up to be backed up.
struct DefaultFolder
{
    int id = 0;
    QString name;
    QString path;
    Error error;
};

// A default exclude pattern of a new computer.
struct DefaultExclude
{
    QString pattern;
};

Q_DECLARE_METATYPE(DefaultFolder)
Q_DECLARE_METATYPE(DefaultExclude)
