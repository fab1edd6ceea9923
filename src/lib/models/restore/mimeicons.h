#pragma once

#include <QString>

// The resource path of the picture for a MIME type the service reports, at
// the two sizes the restore browser uses (32 for rows, 128 for the detail
// panel). Types are matched exactly; an unknown type, or another size, gives
// ":/restore-ui/mime/<size>/empty.png", which exists for 32 and 128.
QString mimeIconPath(const QString &mime, int size);
