#pragma once

#include "error.h"

#include <QHash>
#include <QString>

// The service endpoint table (group -> key -> base URL) and its outcome.
struct EndpointResult
{
    QHash<QString, QHash<QString, QString>> endpoints;
    Error error;
};
