#pragma once

#include "count.h"
#include "records/uploadtypes.h"

#include <QAtomicInt>
#include <QHash>
#include <QObject>
#include <QPair>
#include <QString>
#include <memory>

namespace hupl {

// Counts of one tag: files and bytes completed, files and bytes accepted.
struct tagcount
{
    Count completed;
    Count total;
    bool complete() const { return completed == total; }
};
using bytagcount = QHash<tag_t, tagcount>;

// The one upload observer of the process, on the uploader thread: one row
// per file being uploaded and the counts per tag. The uploader calls it
// directly; everyone else listens to its signals through an observer.
//
// Per tag the counts grow until every tag is complete, then all of them are
// zeroed at once and the next file starts new totals.
class uploadobserver : public QObject, public std::enable_shared_from_this<uploadobserver>
{
    Q_OBJECT

public:
    struct Observation
    {
        QString path;
        upload_id_t id = 0;
        Action action = None;
        qint64 total = 0;
        qint64 completed = 0;
    };

    uploadobserver();

    void tag_added(tag_t tag, qint32 files, qint64 bytes);
    void tag_completed(tag_t tag, qint32 files, qint64 bytes);
    void tag_removed(tag_t tag, qint32 files, qint64 bytes);

    void add(const QString &path, Action action, qint64 size);
    void update(const QString &path, Action action, qint64 completed, qint64 total);
    void remove(const QString &path);

    const bytagcount &by_tag() const { return m_byTag; }
    int observation_count() const { return m_observations.size(); }

signals:
    void completed(Count total);
    void completed_tag(hupl::tag_t t, Count total);
    void counts(Count completed, Count total);
    void tags(hupl::tag_t t, Count completed, Count total);
    void added(hupl::upload_id_t id, QString path, hupl::Action action, qlonglong size);
    void updated(hupl::upload_id_t id, hupl::Action action, qlonglong completed, qlonglong total);
    void removed(hupl::upload_id_t id);

private:
    QPair<Count, Count> sums() const;
    void emitSums();
    bool checkAllComplete();

    QAtomicInt m_lastId;
    QHash<QString, int> m_idsByPath;
    QHash<int, std::shared_ptr<Observation>> m_observations;
    bytagcount m_byTag;
};

using uploadobserver_ptr = std::shared_ptr<uploadobserver>;

} // namespace hupl
