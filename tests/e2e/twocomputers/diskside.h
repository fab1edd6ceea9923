#pragma once

#include "syncside.h"

// A computer's sync folder on its disk, changed as its user changes it:
// in place, with plain renames and removals.
class DiskSide : public SyncSide
{
public:
    DiskSide(const QString &name, const QString &root);

    QString name() const override { return m_name; }
    QString root() const { return m_root; }
    QStringList tree() override;
    bool write(const QString &path, const QByteArray &bytes) override;
    bool makeFolder(const QString &path) override;
    bool move(const QString &from, const QString &to, bool folder) override;
    bool remove(const QString &path, bool folder) override;

private:
    QString m_name;
    QString m_root;
};
