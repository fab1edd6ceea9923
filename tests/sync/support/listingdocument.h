/*
 * Builds the XML bodies of both listings from values a test fills in. Entries are collected first,
 * with addFile also recording the file's folder, and toXml then writes them in one pass: folders
 * without direct files, the files, and last the totals. The totals are not checked against the
 * entries, so a test can state a listing that contradicts itself.
 */
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QXmlStreamWriter>

// The service's documents that a full state confirmation reads: the streamed
// "mode=liststream" listing and the share listing. Paths are below the
// account's folder "/<user>/Harvo" ("/Sync/a/b.txt").
namespace synctest {

struct ListedFile
{
    QString path;
    QString md5;
    qint64 size = 0;
    int revision = 1;
    // Seconds since 1970 in UTC, like created; 0 is written as 1970-01-01T00:00:00Z.
    qint64 modified = 0;
    qint64 created = 0;
};

class ListStreamDocument
{
public:
    QList<ListedFile> files;
    QSet<QString> folders;
    // Stated totals; -1 states what the document holds.
    int statedFiles = -1;
    int statedFolders = -1;

    // Records only the immediate folder: "/Sync/a/b.txt" adds "/Sync/a" but not "/Sync", which
    // needs its own addFolder to be listed and counted. The set absorbs repeats from files in one
    // folder.
    void addFile(const ListedFile &file)
    {
        files.append(file);
        folders.insert(file.path.section(QLatin1Char('/'), 0, -2));
    }
    void addFolder(const QString &path) { folders.insert(path); }

    QByteArray toXml() const
    {
        QByteArray body;
        QXmlStreamWriter w(&body);
        w.writeStartDocument();
        w.writeStartElement(QStringLiteral("liststream"));
        QSet<QString> fileFolders;
        for (const ListedFile &file : files)
            fileFolders.insert(file.path.section(QLatin1Char('/'), 0, -2));
        for (const QString &folder : folders) {
            // A folder with a direct file is already named by that file's path element, so only
            // the others get an element of their own.
            if (!fileFolders.contains(folder))
                w.writeTextElement(QStringLiteral("path"), folder);
        }
        for (const ListedFile &file : files) {
            w.writeStartElement(QStringLiteral("file"));
            w.writeTextElement(QStringLiteral("path"), file.path.section(QLatin1Char('/'), 0, -2));
            w.writeTextElement(QStringLiteral("filename"), file.path.section(QLatin1Char('/'), -1));
            w.writeTextElement(QStringLiteral("size"), QString::number(file.size));
            w.writeTextElement(QStringLiteral("md5"), file.md5);
            w.writeTextElement(QStringLiteral("cr"), QString::number(file.revision));
            w.writeTextElement(QStringLiteral("created"), isoTime(file.created));
            w.writeTextElement(QStringLiteral("modified"), isoTime(file.modified));
            w.writeEndElement();
        }
        w.writeStartElement(QStringLiteral("stats"));
        // Any negative value falls back to the real count, while 0 is stated as 0. The folder
        // fallback counts the whole set, including folders named only through their files.
        w.writeTextElement(
            QStringLiteral("files"), QString::number(statedFiles < 0 ? files.size() : statedFiles));
        w.writeTextElement(
            QStringLiteral("folders"), QString::number(statedFolders < 0 ? folders.size() : statedFolders));
        w.writeEndElement();
        w.writeEndElement();
        w.writeEndDocument();
        return body;
    }

    static QString isoTime(qint64 seconds)
    {
        // The Z is literal text, so the time must be built as UTC or a local time would be
        // labelled as UTC.
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
            .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
    }
};

// A share listing without shares, as the service answers an account that
// shares nothing.
inline QByteArray emptyShareListing()
{
    return QByteArrayLiteral("<?xml version=\"1.0\"?><sharedFolders></sharedFolders>");
}

} // namespace synctest
