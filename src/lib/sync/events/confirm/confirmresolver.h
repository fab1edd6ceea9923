#pragma once

#include "confirm/confirmentries.h"
#include "confirm/confirmplan.h"
#include "confirm/pathindex.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVector>
#include <memory>

namespace HSync {

struct hsynccontext;

// The resolution rules of a full state confirmation: each difference that the
// comparison finds goes to one rule, which decides what it means, repairs
// the sync database where it contradicts the disk, and records the work in
// the plan. No rule starts anything; the rules run one after another on the
// sync thread, and later rules see what earlier ones decided.
//
// Local paths compare as the platform does (by case on Linux); the service's
// paths keep the service's rule (without regard to case).
class ConfirmResolver
{
public:
    explicit ConfirmResolver(std::shared_ptr<hsynccontext> context);

    // Inputs the rules read.
    void setRemoteFiles(const QVector<SyncManagerMessage::SyncFile> *files) { mRemoteFiles = files; }
    void setMovingByPath(const QHash<QString, QString> *moving) { mMovingByPath = moving; }
    void setUnsyncedFiles(const QSet<QString> *files)
    {
        mUnsyncedFiles = files;
        mUnsyncedIndexed = -1;
    }
    // Known local files that stay as synced although the service lacks them.
    void setKeptFiles(const QSet<QString> *files)
    {
        mKeptFiles = files;
        mKeptIndexed = -1;
    }
    // The root passed the root check in doubt: a known file changed on disk
    // may be another drive's older copy, so it is settled as a conflict.
    void setRootChanged(bool changed) { mRootChanged = changed; }
    // While set, every remote path the sync database had a file row for when
    // the rules began: a path outside it has no row to read. The rules only
    // change or delete rows, so the set holds for as long as they run.
    void setRowRemotePaths(const QSet<QString> *paths) { mRowRemotePaths = paths; }

    void resolveLocalFolderAdded(const QString &path);
    void resolveLocalDelete(const QString &path, bool folder);
    void addLocalMove(const QString &source, const QString &target, bool folder);
    void resolveRemoteDelete(const QString &path, bool folder);
    void addRemoteMove(const QString &source, const QString &target);
    void addRemoteFolder(const QString &path);
    void resolveLocalFileChange(const QSet<QString> &listingPaths, const QString &path);
    void resolveRemoteFileChange(const ConfirmRemoteEntry &entry);
    void addUpload(const QString &path);
    void addConflict(const QString &remotePath);
    void resolveFolderFileConflict(const QString &path);

    // The plan's holders as the comparison and the hand-over ask about them.
    bool uploadHolds(const QString &path) const;
    bool downloadHolds(const QString &localPath) const;
    bool dropDownload(const QString &localPath);
    bool dropUpload(const QString &path);
    // A queued remote delete lies strictly above the remote path.
    bool remoteDeleteCovers(const QString &remotePath) const;
    // Keeps only the topmost local deletes; the count removed.
    int reduceLocalDeletes();

    ConfirmPlan &plan() { return mPlan; }
    const ConfirmPlan &plan() const { return mPlan; }

    QString localPathFor(const QString &remotePath) const;
    QString remotePathFor(const QString &localPath) const;

    static bool insideLocal(const QString &folder, const QString &path);
    static bool insideRemote(const QString &folder, const QString &path);

private:
    // A file changed here where the service now has a folder.
    void moveFileAsideForFolder(const QString &path);
    // A folder the service replaced by a file: uploads from inside it wait.
    void holdBackUploadsInside(const QString &localPath);
    // Cases 2 and 3 of both deletes: a path that exists with the other kind.
    bool repairTypeClash(const QString &local, bool folder, bool remote);
    bool containsLocal(const QSet<QString> &set, const QString &path) const;
    // The first listed file of that remote path; the listing does not change once the rules run.
    const SyncManagerMessage::SyncFile *listedFile(const QString &remotePath) const;
    void appendUpload(const QString &path);
    // The planned remote deletes that lie above the remote path (others may
    // remove a delete from the plan once its event ran).
    QStringList remoteDeletesAbove(const QString &remotePath) const;
    // The input set's index, made again when the set grew since.
    static const PathIndex &indexed(const QSet<QString> *set, PathIndex &index, int &indexedSize);

    std::shared_ptr<hsynccontext> mContext;
    QString mLocalRoot;
    QString mRemoteRoot;
    ConfirmPlan mPlan;
    const QVector<SyncManagerMessage::SyncFile> *mRemoteFiles = nullptr;
    mutable QHash<QString, int> mListedIndex;
    const QHash<QString, QString> *mMovingByPath = nullptr;
    const QSet<QString> *mUnsyncedFiles = nullptr;
    const QSet<QString> *mKeptFiles = nullptr;
    const QSet<QString> *mRowRemotePaths = nullptr;
    bool mRootChanged = false;
    // The plan's paths by key: each question the rules ask per path would
    // otherwise pass over every planned path, which makes a first sync of
    // many files quadratic.
    PathIndex mUploadIndex;
    PathIndex mDownloadIndex; // local paths
    PathIndex mRemoteFolderAddIndex;
    PathIndex mRemoteDeleteIndex;
    PathIndex mLocalDeleteIndex;
    PathIndex mUnsyncedIndex;
    PathIndex mKeptIndex;
    int mUnsyncedIndexed = -1;
    int mKeptIndexed = -1;
};

} // namespace HSync
