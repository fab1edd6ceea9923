/*
 * Fills a database with a synthetic tree, inserting parents before children because each row
 * carries the id of the folder above it. writeSettledRoot goes from the root to Photos, the top
 * folders and the leaf folders, and each file row takes its paths and folder id from the leaf just
 * inserted. The two name helpers pad their numbers with zeros, so names keep a fixed width.
 */
#pragma once

// The rows of a settled sync root as the engine writes them: 100,000 files
// in 10,000 leaf folders below Photos/<top>/<sub>, every row in sync.
#include "db/hsyncdatabase.h"

#include <QFileInfo>
#include <QString>

// The folder rows add up to 1 root + 1 Photos + 100 top + 10,000 leaf folders = 10,102, beside the
// 100,000 file rows.
constexpr int kTop = 100;
constexpr int kSub = 100;
constexpr int kFilesPerFolder = 10;

// folderRelative(7, 42) gives "Photos/007/042".
inline QString folderRelative(int top, int sub)
{
    return QStringLiteral("Photos/%1/%2").arg(top, 3, 10, QLatin1Char('0')).arg(sub, 3, 10, QLatin1Char('0'));
}

inline QString fileName(int i)
{
    return QStringLiteral("IMG_%1.jpg").arg(i, 5, 10, QLatin1Char('0'));
}

// insertFolder for each folder, then insertFile for each of its files; the
// caller holds the transaction.
inline void writeSettledRoot(HDao::HSyncDatabase &db, const QString &localRoot, const QString &remoteRoot)
{
    auto folderRow = [&](const QString &relative, qint64 parent) {
        // The root has an empty relative path; joining it like the others would leave a trailing
        // slash on both of its paths.
        const QString local = relative.isEmpty() ? localRoot : localRoot + QLatin1Char('/') + relative;
        SyncFolder folder(QFileInfo(local), localRoot,
            relative.isEmpty() ? remoteRoot : remoteRoot + QLatin1Char('/') + relative);
        folder.setParent(parent);
        folder.setState(SyncFolder::Updated);
        db.insertFolder(folder);
        return folder;
    };
    const SyncFolder root = folderRow(QString(), 0);
    const SyncFolder photos = folderRow(QStringLiteral("Photos"), root.id());
    for (int top = 0; top < kTop; ++top) {
        const SyncFolder topFolder
            = folderRow(QStringLiteral("Photos/%1").arg(top, 3, 10, QLatin1Char('0')), photos.id());
        for (int sub = 0; sub < kSub; ++sub) {
            const SyncFolder folder = folderRow(folderRelative(top, sub), topFolder.id());
            for (int i = 0; i < kFilesPerFolder; ++i) {
                HSyncFile file;
                file.setLocalPath(folder.localPath() + QLatin1Char('/') + fileName(i));
                file.setRemotePath(folder.remotePath() + QLatin1Char('/') + fileName(i));
                // Local and remote sizes must agree for a row in sync; they run from 0 for the
                // first file of a folder to 36,864 for the tenth.
                file.setLocalSize(qint64(i) * 4096);
                file.setRemoteSize(qint64(i) * 4096);
                file.setChecksum(QStringLiteral("0123456789abcdef0123456789abcdef"));
                file.setModified(1700000000 + i);
                file.setCreated(1700000000);
                file.setFolderId(folder.id());
                file.setRevision(1);
                file.setState(UpdatedFileState);
                db.insertFile(file);
            }
        }
    }
}
