/*
 * Queues renames to be carried out on the service and sends them in batches from a timer. A
 * request goes from add through queue into m_pending, push posts it, and completed reads the
 * answer, then finishes the request or puts a copy back through queue. m_lock guards the pending
 * list and the timer flag, and is free while requests are posted, since queue takes it again for a
 * retry.
 */
#include "transforms/remotetransformer.h"

#include "filesystem.h"
#include "hftpworker.h"
#include "logger.h"
#include "stub.h"
#include "transforms/index.h"

#include <QPointer>
#include <QTimerEvent>

namespace transforms {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("REMT"));
    return l;
}

} // namespace

std::shared_ptr<remotetransformer> remotetransformer::instance()
{
    static const std::shared_ptr<remotetransformer> renamer = std::make_shared<remotetransformer>(Hftp::make_stub());
    return renamer;
}

remotetransformer::remotetransformer(std::shared_ptr<Hftp::stub> stub, int intervalMs)
    : m_stub(std::move(stub))
    , m_intervalMs(intervalMs)
{
}

remotetransformer::~remotetransformer() = default;

void request_remote_transform(const transform_ptr &t, remotetransformer::Callback callback)
{
    remotetransformer::instance()->add(t, std::move(callback));
}

void remotetransformer::add(const transform_ptr &t, Callback callback)
{
    auto request = std::make_shared<todo>();
    request->transform = t;
    request->callback = std::move(callback);
    queue(request);
}

void remotetransformer::queue(const std::shared_ptr<todo> &request)
{
    const transform_ptr &t = request->transform;
    bool startTimer = false;
    {
        QMutexLocker lock(&m_lock);
        // Service names compare without regard to case.
        relation r = Unrelated;
        transform_ptr related;
        // The search stops at the first related entry, so r and related describe that one alone; r
        // stays Unrelated when nothing matches.
        for (const auto &p : qAsConst(m_pending)) {
            r = index::relate(t->source, p->transform, Qt::CaseInsensitive);
            if (r != Unrelated) {
                related = p->transform;
                break;
            }
        }
        // A rename of an enclosing folder is already pending, so this one is dropped.
        if (r == PathBelowSource)
            return;
        // The new rename covers the folder holding the related entry's source, so that entry gives
        // way to it.
        if (r == SourceBelowPath) {
            for (int i = 0; i < m_pending.size();) {
                if (m_pending.at(i)->transform == related)
                    m_pending.removeAt(i);
                else
                    ++i;
            }
        }
        log().trace(QStringLiteral("Added remote transform : %1").arg(t->toString()));
        m_pending.append(request);
        startTimer = !m_timerRequested;
        m_timerRequested = true;
    }
    if (startTimer)
        QMetaObject::invokeMethod(this, &remotetransformer::startTimerHere, Qt::QueuedConnection);
}

// Reached through a queued call because a QBasicTimer has to be started in its object's own
// thread, while queue may run in another.
void remotetransformer::startTimerHere()
{
    if (!m_timer.isActive())
        m_timer.start(m_intervalMs, Qt::CoarseTimer, this);
}

int remotetransformer::pending_count() const
{
    QMutexLocker lock(&m_lock);
    return m_pending.size();
}

void remotetransformer::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer.timerId())
        push();
}

void remotetransformer::push()
{
    QList<std::shared_ptr<todo>> sending;
    {
        QMutexLocker lock(&m_lock);
        // Swapping empties the list in one step. Requests queued from here on wait for a later
        // tick, and those already sent no longer count as pending or take part in the overlap
        // check.
        sending.swap(m_pending);
    }
    for (const auto &request : qAsConst(sending)) {
        const transform_ptr &t = request->transform;
        Hftp::QStringHash params;
        // The parameter's key tells a folder move from a file move; its value is the target path.
        params.insert(t->isFolder ? QStringLiteral("mvDir") : QStringLiteral("mv"), t->target);
        // The answer may come after this object is gone; the guard then skips it, while the
        // captured request keeps its own data alive.
        QPointer<remotetransformer> self(this);
        // The source is the service's own name for the item, which may be
        // the very form the rename corrects: it is not composed on the way.
        m_stub->post_as_named_and_process(
            t->source,
            [self, request](QByteArray, Error error) {
                if (self)
                    self->completed(request, error);
            },
            params);
    }
}

void remotetransformer::completed(const std::shared_ptr<todo> &request, const Error &error)
{
    // Counted before the copy below is made, so the limits hold across retries.
    request->attempts += 1;
    const transform_ptr &t = request->transform;
    if (error.code() == Error::NoError) {
        log().debug(QStringLiteral("Resolved remote path fail: %1").arg(t->toString()));
        if (request->callback)
            request->callback(error);
        return;
    }
    log().debug(QStringLiteral("Failed to resolve remote path fail: %1").arg(t->toString()));
    // Failures are told apart by the wording of the message, so a text matching neither phrase
    // ends in the unhandled case at the bottom.
    const QString text = error.message();
    // The copy shares the transform with the original, so the target changed further down is also
    // the one sent next time.
    auto again = std::make_shared<todo>(*request);
    if (text.contains(QLatin1String("Constraint violation"))) {
        // Only the last path component is renamed: "/a/b/report.txt" splits at index 4 into "/a/b"
        // and "report.txt".
        const int slash = t->target.lastIndexOf(QLatin1Char('/'));
        const QString parent = t->target.left(slash);
        const QString name = t->target.mid(slash + 1);
        const QString next = nextConflictName(name);
        // An unchanged name means there is no other to try, so another attempt would repeat the
        // same conflict.
        if (next == name || request->attempts >= MaxConflictAnswers) {
            log().warn(QStringLiteral("Giving up transform after %1 attempts : %2")
                           .arg(request->attempts)
                           .arg(t->toString()));
            if (request->callback)
                request->callback(error);
            return;
        }
        t->target = parent + QLatin1Char('/') + next;
        log().debug(QStringLiteral("Attempting conflict name resolution"));
        // The callback is not run here; the queued copy carries it on to the next answer.
        queue(again);
        return;
    }
    if (text.contains(QLatin1String("Does not exist"))) {
        if (request->attempts >= MaxNotFoundAnswers) {
            log().warn(QStringLiteral("Giving up transform after %1 attempts : %2")
                           .arg(request->attempts)
                           .arg(t->toString()));
        } else {
            queue(again);
        }
        // Runs for each answer of this kind, also when the request was queued again, so a callback
        // has to accept more than one call.
        if (request->callback)
            request->callback(error);
        return;
    }
    // Other errors are not retried: the request ends here with its error handed to the callback.
    log().debug(QStringLiteral("Unhandled error for transform : %1 : %2").arg(text, t->toString()));
    if (request->callback)
        request->callback(error);
}

} // namespace transforms
