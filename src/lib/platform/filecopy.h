#pragma once

#include <QString>

#include <functional>

class QIODevice;

// Block copies that never leave a partial target behind and never lose the
// source.
namespace platform {

struct CopyResult
{
    bool ok = false;
    int error = 0; // errno of the failing step, 0 when there is none
    QString message;
};

// Copies the file's bytes into the target (replacing it only once the copy
// is complete and verified), keeping at most one block in memory. A durable
// copy is on the disk before it replaces the target.
CopyResult copyFileContents(const QString &from, const QString &to, qint64 blockSize, bool durable = false);

// Moves a file to another file system: copy, verify, keep the modification
// time, then delete the source. A failed copy leaves the source untouched.
CopyResult moveAcrossDevices(const QString &from, const QString &to);

// Tests replace the write of each block (to make it short, say); an empty
// function restores the plain write.
using BlockWriter = std::function<qint64(QIODevice &target, const char *data, qint64 size)>;
void setBlockWriter(BlockWriter writer);

} // namespace platform
