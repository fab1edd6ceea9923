#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVector>

#include <random>

class SyncSide;

// Seeded random changes of one sync folder made on several sides: files
// created, edited, renamed, moved into other folders, renamed in case only
// and deleted; folders made, moved and deleted. Each step picks a side and a
// kind by the seed and a target from what that side holds then. A path (with
// what lies below or above it) that any side touched is left alone by every
// side for the cool-down, so the sides race on one path only when the sync
// itself is slower than that. Each write has bytes of its own, recorded as a
// version for the checks of what must never be lost.
//
//   idle --step()--> pick side, kind, target --free?--> change made, logged
//                          ^                      |
//                          +----- other kind -----+ (at most a few tries)
class RandomSyncOps
{
public:
    struct Version
    {
        int op;
        QString side;
        QString path;
        QString md5;
    };

    RandomSyncOps(quint32 seed, const QVector<SyncSide *> &sides, qint64 coolDownMs = 12000);

    // One change on a random side at nowMs (a clock of the caller's); false
    // when no target of any kind tried was free.
    bool step(qint64 nowMs);
    // How long the caller waits before the next step.
    int nextPauseMs();
    // Bytes written before the steps, which must be kept too.
    void recordVersion(const QString &side, const QString &path, const QByteArray &bytes);

    const QVector<Version> &versions() const { return m_versions; }
    const QStringList &log() const { return m_log; }

private:
    enum Kind {
        CreateFile,
        EditFile,
        RenameFile,
        MoveFile,
        CaseRename,
        DeleteFile,
        MakeFolder,
        MoveFolder,
        DeleteFolder
    };
    struct Touch
    {
        qint64 at;
        QString side;
    };
    struct Listing
    {
        QStringList folders; // "" is the root
        QStringList files;
        QStringList all;
    };

    bool tryKind(Kind kind, SyncSide &side, const Listing &listing);
    bool free(const QStringList &paths) const;
    void touch(const SyncSide &side, const QStringList &paths);
    int below(int n);
    QString pick(const QStringList &items);
    QStringList freeOf(const QStringList &items) const;
    QByteArray bytesFor(const SyncSide &side, const QString &path);
    QString freshName(const QString &stem, const QString &suffix) const;
    void logOp(const SyncSide &side, const QString &what, bool ok);

    std::mt19937 m_random;
    quint32 m_seed;
    QVector<SyncSide *> m_sides;
    qint64 m_coolDownMs;
    qint64 m_now = 0;
    int m_op = 0;
    QMap<QString, Touch> m_touched;
    QVector<Version> m_versions;
    QStringList m_log;
};
