/*
 * Renders one mountpoint of the model as a single XML document: the root path first, then folders
 * and complete files in key order, then the totals. Deleted entries are skipped, and an unknown or
 * deleted mountpoint is a 404 unless it is the built-in sync folder.
 */
#include "fakeliststream.h"

#include "fakehfsmodel.h"

#include <QSet>
#include <QXmlStreamWriter>

namespace {

// Converts to UTC first, because the Z in the pattern is plain text: 14:00 at two hours east of
// UTC must come out as 12:00:00Z.
QString isoUtc(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

} // namespace

FakeReply listStreamReply(
    const FakeHfsModel &model, const QString &user, const QString &device, const QString &mountpoint)
{
    // Held in a local because mp points into its mountpoints until the end.
    const FakeHfsModel::Device d = model.device(user, device);
    const auto mp = d.mountpoints.constFind(mountpoint);
    // Every account has its sync folder, before anything is stored in it.
    const bool syncFolder = device == QLatin1String("Harvo") && mountpoint == QLatin1String("Sync");
    // Gives the entries reference an empty map to bind to when the sync folder is not stored; it
    // must outlive the loop.
    const FakeHfsModel::Mountpoint none;
    if ((mp == d.mountpoints.constEnd() || mp->deleted) && !syncFolder)
        return FakeReply::withStatus(404, "No such folder");
    const QMap<QString, FakeHfsModel::Entry> &entries
        = mp == d.mountpoints.constEnd() || mp->deleted ? none.entries : mp->entries;
    const QString root = QLatin1Char('/') + mountpoint;
    QByteArray body;
    QXmlStreamWriter w(&body);
    w.writeStartDocument();
    w.writeStartElement(QStringLiteral("liststream"));
    // Seeded with the root, so an empty folder reports 0 files and 1 folder.
    QSet<QString> folders { root };
    w.writeTextElement(QStringLiteral("path"), root);
    int files = 0;
    for (auto it = entries.constBegin(); it != entries.constEnd(); ++it) {
        const FakeHfsModel::Entry &entry = it.value();
        if (entry.deleted)
            continue;
        if (entry.folder) {
            const QString path = root + it.key();
            if (!folders.contains(path)) {
                folders.insert(path);
                w.writeTextElement(QStringLiteral("path"), path);
            }
            continue;
        }
        // Only the newest revision counts: a file whose latest upload is unfinished is left out,
        // even if an older revision is complete.
        if (entry.revisions.isEmpty() || !entry.revisions.last().complete)
            continue;
        const FakeHfsModel::Revision &revision = entry.revisions.last();
        // Cuts the last segment off the key: in "Sync", "/a/b.txt" gives "/Sync/a", and "/b.txt"
        // gives just "/Sync".
        const QString folder = root + it.key().section(QLatin1Char('/'), 0, -2);
        folders.insert(folder);
        ++files;
        w.writeStartElement(QStringLiteral("file"));
        w.writeTextElement(QStringLiteral("path"), folder);
        w.writeTextElement(QStringLiteral("filename"), it.key().section(QLatin1Char('/'), -1));
        w.writeTextElement(QStringLiteral("size"), QString::number(revision.size));
        w.writeTextElement(QStringLiteral("md5"), revision.md5);
        w.writeTextElement(QStringLiteral("cr"), QString::number(revision.number));
        if (revision.created.isValid())
            w.writeTextElement(QStringLiteral("created"), isoUtc(revision.created));
        if (revision.modified.isValid())
            w.writeTextElement(QStringLiteral("modified"), isoUtc(revision.modified));
        w.writeEndElement();
    }
    w.writeStartElement(QStringLiteral("stats"));
    w.writeTextElement(QStringLiteral("files"), QString::number(files));
    w.writeTextElement(QStringLiteral("folders"), QString::number(folders.size()));
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return FakeReply::xml(body).chunked(16384);
}
