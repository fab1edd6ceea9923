#pragma once

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QtTest>

// Files on the disk, as the end-to-end tests compare them with the service.
namespace {

inline QString md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

inline void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// "relative path -> md5" of every file below root, with a sync folder's own
// files (its state file, partial downloads, folder icon settings) left out
// when asked.
inline QMap<QString, QString> filesBelow(const QString &root, bool syncFolder)
{
    QMap<QString, QString> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (syncFolder
            && (path.endsWith(QLatin1String(".harvoboxsyncstate"))
                || path.endsWith(QLatin1String(".harvoboxdownload"))
                || path.endsWith(QLatin1String("/.directory"))))
            continue;
        files.insert(path.mid(root.size()), md5Of(path));
    }
    return files;
}

inline QMap<QString, QString> diskFiles(const QString &root)
{
    return filesBelow(root, false);
}

// What a sync folder holds of its user's files.
inline QMap<QString, QString> folderFiles(const QString &root)
{
    return filesBelow(root, true);
}

// The tree view's file lines ("F /path md5[ deleted]") as "path -> md5",
// " deleted" kept after the md5 of a deleted one.
inline QMap<QString, QString> treeFiles(const QStringList &lines)
{
    QMap<QString, QString> files;
    for (const QString &line : lines) {
        if (!line.startsWith(QLatin1String("F ")))
            continue;
        QString rest = line.mid(2);
        const bool deleted = rest.endsWith(QLatin1String(" deleted"));
        if (deleted)
            rest.chop(int(strlen(" deleted")));
        const int space = rest.lastIndexOf(QLatin1Char(' '));
        files.insert(
            rest.left(space), rest.mid(space + 1) + (deleted ? QStringLiteral(" deleted") : QString()));
    }
    return files;
}

} // namespace
