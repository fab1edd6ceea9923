#pragma once

#include "testtrust.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

// Shared pieces of the maintenance tests: files with a given content and
// time, and trust in the fake service's test CA.
namespace mainttest {

inline bool writeFile(const QString &path, const QByteArray &bytes, qint64 modifiedSecs = 0)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.flush(); // a write at close would move the time again
    if (modifiedSecs > 0)
        file.setFileTime(QDateTime::fromSecsSinceEpoch(modifiedSecs), QFileDevice::FileModificationTime);
    return true;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool trustTestCa()
{
    return testsupport::trustFakeServiceCa();
}

} // namespace mainttest
