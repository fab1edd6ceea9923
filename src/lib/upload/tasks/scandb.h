#pragma once

#include "tasks/db.h"

// Backup files of the scan database.
class scandb : public db
{
public:
    explicit scandb(const QString &path);
    QPair<QString, QString> lookup_checksum(const QString &checksum) override;
};
