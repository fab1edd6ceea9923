#pragma once

#include "transforms/transform.h"

#include <QBasicTimer>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <memory>

namespace transforms {

// How a path relates to a pending transform.
enum relation : qint32 {
    Unrelated = 0,
    SourceBelowPath = 1,
    PathBelowSource = 2,
    TargetBelowPath = 3,
    PathBelowTarget = 4,
    PathIsSource = 5,
    PathIsTarget = 6,
};

// The process-wide list of local transforms that failed to apply. It
// applies them again on its timer and on request, in its own thread, and
// runs each transform's callbacks once it is resolved.
//
//   add --> pending --pass applies it--> resolved (callbacks, removed)
//   pending --remove(folder) / displaced by a folder's transform--> removed
class index : public QObject
{
    Q_OBJECT

public:
    static std::shared_ptr<index> instance();

    explicit index(int intervalMs = 30000);
    ~index() override;

    QPair<relation, transform_ptr> lookup(const QString &path) const;
    // The first relation of the path to the transform, by the given letter case.
    static relation relate(const QString &path, const transform_ptr &t, Qt::CaseSensitivity cs);
    void add(const transform_ptr &t);
    int remove(const QString &path);
    // Moves the pending transforms under a moved folder: the old prefix of
    // each path is replaced, nothing else in it.
    int rebase(const QString &oldPath, const QString &newPath);
    int count() const;
    QList<transform_ptr> entries() const;

signals:
    void added(transforms::transform_ptr tr);
    void removed(transforms::transform_ptr tr);

public slots:
    void retry(transforms::transform_ptr tr);

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void startTimerHere();

private:
    void resolve();

    QList<transform_ptr> m_entries;
    mutable QMutex m_lock;
    QBasicTimer m_timer;
    bool m_timerRequested = false;
    int m_intervalMs;
};

} // namespace transforms
