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

QString md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), qint64(content.size()));
}

// "relative path -> md5" of every file below root.
QMap<QString, QString> diskFiles(const QString &root)
{
    QMap<QString, QString> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(root.size()), md5Of(path));
    }
    return files;
}

// The tree view's file lines ("F /path md5[ deleted]") as "path -> md5",
// " deleted" kept after the md5 of a deleted one.
QMap<QString, QString> treeFiles(const QStringList &lines)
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
