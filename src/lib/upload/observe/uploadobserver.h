#pragma once

#include "count.h"
#include "records/uploadtypes.h"

#include <QAtomicInt>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace hupl {

// One report of the upload observer, as a receiving end on another thread
// gets it.
struct observation_event
{
    enum Kind { Added, Updated, Removed, Counts, Tags, CompletedTag };
    Kind kind = Added;
    upload_id_t id = 0;
    Action action = None;
    qint64 completed = 0;
    qint64 total = 0;
    QString path;
    tag_t tag = NoTag;
    Count first;
    Count second;
};

// The reports for one receiving end, in their order. A file's upload makes
// a dozen of them; they cross to the receiver's thread in one queued call
// per batch instead of one each.
class observation_mailbox
{
public:
    // deliver runs on the receiver's thread, queued; it takes the reports.
    observation_mailbox(QObject *receiver, std::function<void()> deliver);

    // Posts the delivery when the box was empty.
    void put(observation_event event);
    // Kept back until release(), which hands over all that was held in one.
    void hold(observation_event event);
    void release();
    std::vector<observation_event> take();
    // Nothing is posted from then on; the receiver calls it before it goes.
    void cut();

private:
    static constexpr size_t MaxHeld = 1024;
    void releaseLocked();

    QMutex m_mutex;
    QObject *m_receiver;
    std::function<void()> m_deliver;
    std::vector<observation_event> m_events;
    std::vector<observation_event> m_held;
};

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

    // From any thread: the box gets every report but completed() from then on.
    void attach(const std::shared_ptr<observation_mailbox> &box);
    void detach(const observation_mailbox *box);
    // Hands the reports held back on this thread to the mailboxes now; they
    // go by themselves once the thread's events have run.
    void flush();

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
    // Each signal but completed() goes to the mailboxes as well.
    void sendCounts(const Count &completed, const Count &total);
    void sendTags(tag_t tag, const Count &completed, const Count &total);
    void sendCompletedTag(tag_t tag, const Count &total);
    void forward(const observation_event &event);
    void forwardCounts(observation_event::Kind kind, tag_t tag, const Count &first, const Count &second);
    // True on the thread whose event loop hands the held reports over.
    bool holdsHere();

    QMutex m_boxesMutex;
    std::vector<std::shared_ptr<observation_mailbox>> m_boxes;
    // The reports of one turn of the holding thread's events go to each
    // mailbox together: one wake-up of its receiver instead of one per report.
    std::atomic<QThread *> m_holdingThread { nullptr };
    bool m_held = false; // on the holding thread only

    QAtomicInt m_lastId;
    QHash<QString, int> m_idsByPath;
    QHash<int, std::shared_ptr<Observation>> m_observations;
    bytagcount m_byTag;
};

using uploadobserver_ptr = std::shared_ptr<uploadobserver>;

} // namespace hupl
