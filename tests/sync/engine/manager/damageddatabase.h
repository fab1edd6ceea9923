#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QtGlobal>

// Damages a closed sync database file: "truncate" empties it, "delete"
// removes it, "overwrite" puts 100 bytes of 'x' over its header, "noise"
// random bytes over the pages after the first (it still opens, and reads as
// a tree without its root); any other name leaves it whole. False when the
// damage could not be done.
inline bool damageDatabase(const QString &path, const QString &damage)
{
    if (damage == QLatin1String("truncate"))
        return QFile::resize(path, 0);
    if (damage == QLatin1String("delete"))
        return QFile::remove(path);
    QFile file(path);
    if (damage == QLatin1String("overwrite"))
        return file.open(QIODevice::ReadWrite) && file.write(QByteArray(100, 'x')) == 100;
    if (damage == QLatin1String("noise")) {
        if (!file.open(QIODevice::ReadWrite) || file.size() < 2 * 4096) {
            qWarning("%s: %lld bytes, too small to damage inside", qPrintable(path), file.size());
            return false;
        }
        QByteArray noise(int(qMin<qint64>(8192, file.size() - 4096)), Qt::Uninitialized);
        QRandomGenerator random(8192);
        for (char &byte : noise)
            byte = char(random.bounded(256));
        return file.seek(4096) && file.write(noise) == noise.size();
    }
    return true;
}
