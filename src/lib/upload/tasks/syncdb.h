#pragma once

#include "tasks/db.h"

// Files of the sync database.
class syncdb : public db
{
public:
    explicit syncdb(const QString &path);
    QPair<QString, QString> lookup_checksum(const QString &checksum) override;
};
