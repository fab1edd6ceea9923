/*
 * Maps relative names into one temporary folder and creates, fills and reads files there.
 */
#include "temptree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TempTree::TempTree() : m_dir(QDir::tempPath() + QStringLiteral("/harvo-test-XXXXXX")) {}

QString TempTree::path(const QString &relative) const
{
    return relative.isEmpty() ? root() : root() + QLatin1Char('/') + relative;
}

QString TempTree::write(const QString &relative, const QByteArray &content) const
{
    const QString file = path(relative);
    // QFile creates no folders, so for a/b.txt the folder a must exist before the open.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    // A short write also aborts the test program.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(content) != content.size())
        qFatal("TempTree: cannot write %s", qPrintable(file));
    return file;
}

QString TempTree::mkdir(const QString &relative) const
{
    const QString folder = path(relative);
    QDir().mkpath(folder);
    return folder;
}

QByteArray TempTree::read(const QString &relative) const
{
    QFile in(path(relative));
    // A file that cannot be opened reads like an empty one.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}
