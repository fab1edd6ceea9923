#include "pipeline/fsevents.h"

#include "filters/pathnames.h"
#include "filters/refusednames.h"
#include "logger.h"
#include "pipeline/eventfilter.h"
#include "watcher/filesystemwatcher.h"
#include "watcher/watch.h"

#include <QElapsedTimer>
#include <QTimerEvent>

namespace HSync {

namespace {

const hlog::Logger &log = hlog::logger(QStringLiteral("FSEventsWatch"));

} // namespace

FSEvents::FSEvents(std::function<std::shared_ptr<FilesystemWatcher>()> makeWatcher)
    : m_pathFilter(std::make_shared<PathEventFilter>())
    , m_chain(
          std::make_shared<EventFilter>([this](std::shared_ptr<Event> e) { m_ready.append(std::move(e)); },
              [this](std::shared_ptr<Event> e) { m_incoming.append(std::move(e)); }))
    , m_watcher(makeWatcher ? makeWatcher() : std::make_shared<FilesystemWatcher>())
    , m_consumer([](std::shared_ptr<Event>) {})
{
    m_pathFilter->add([this](const std::shared_ptr<Event> &e) {
        return e->type == Event::Moved && excluded(e->path, e->is_dir) && excluded(e->new_path, e->is_dir);
    });
    m_pathFilter->add([this](const std::shared_ptr<Event> &e) {
        return e->type != Event::Moved && excluded(e->path, e->is_dir);
    });
    m_pathFilter->add([](const std::shared_ptr<Event> &e) { return e->type == Event::Updated && e->is_dir; });
}

FSEvents::~FSEvents()
{
    stop();
}

bool FSEvents::excluded(const QString &path, bool isDir) const
{
    return isDir ? m_blacklist.isExplicitlyBlacklisted(path) : m_blacklist.isBlacklisted(path);
}

Error FSEvents::start(const QString &root, Consumer consumer, std::function<void()> lost)
{
    m_consumer = std::move(consumer);
    m_lost = std::move(lost);
    const auto [watch, error] = m_watcher->add(root, 1);
    if (error.code() != Error::NoError || !watch)
        return error;
    m_watch = watch;
    m_root = root;
    connect(
        watch, &Watch::changed, watch,
        [this](Event e) { m_incoming.append(std::make_shared<Event>(std::move(e))); }, Qt::DirectConnection);
    connect(
        watch, &Watch::lost, this,
        [this] {
            // A copy: the handler may stop the pipeline.
            const std::function<void()> lost = m_lost;
            if (lost)
                lost();
        },
        Qt::DirectConnection);
    m_timer = startTimer(DrainMs, Qt::CoarseTimer);
    return Error();
}

void FSEvents::stop()
{
    m_consumer = [](std::shared_ptr<Event>) {};
    m_lost = nullptr;
    if (m_timer != -1) {
        killTimer(m_timer);
        m_timer = -1;
    }
    if (m_watch) {
        disconnect(m_watch, nullptr, this, nullptr);
        // Only a root not watched is refused, and then nothing is left to stop.
        (void)m_watcher->remove(m_root);
        m_watch = nullptr;
    }
}

void FSEvents::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer)
        drain();
}

bool FSEvents::reservedBelowRoot(const QString &path) const
{
    if (m_root.isEmpty())
        return false;
    const QString prefix = m_root.endsWith(QLatin1Char('/')) ? m_root : m_root + QLatin1Char('/');
    if (path.size() <= prefix.size() || !path.startsWith(prefix))
        return false;
    const QVector<QStringRef> parts = path.midRef(prefix.size()).split(QLatin1Char('/'));
    for (const QStringRef &part : parts) {
        if (hasReservedName(part))
            return true;
    }
    return false;
}

bool FSEvents::keepOutReservedNames(std::shared_ptr<Event> &event)
{
    // A device name cannot exist on Windows: such an item is not sent up, as
    // one from the service is not fetched. Whatever lies inside a folder so
    // named stays here with it.
    const auto refuse = [](const QString &path) {
        if (RefusedNames::firstReport(path))
            log.warn(QStringLiteral("Filtered : Illegal file/path name > %1").arg(path));
    };
    const bool move = event->type == Event::Moved || event->type == Event::MightHaveMoved;
    if (!move || event->new_path.isEmpty()) {
        if (!reservedBelowRoot(event->path))
            return false;
        refuse(event->path);
        return true;
    }
    const bool from = reservedBelowRoot(event->path);
    const bool to = reservedBelowRoot(event->new_path);
    if (!from && !to)
        return false;
    if (from && to) {
        refuse(event->new_path);
        return true;
    }
    if (to) {
        // For the service the item is gone; it stays here under its new name.
        refuse(event->new_path);
        event = make_event(Event::Deleted, event->path, event->is_dir);
        return false;
    }
    // Out of a refused name: new to the service, offered to the filters
    // again so that a folder comes with what it holds.
    m_incoming.append(make_event(Event::Added, event->new_path, event->is_dir));
    return true;
}

void FSEvents::drain()
{
    QElapsedTimer busy;
    busy.start();
    const QVector<std::shared_ptr<Event>> incoming = std::exchange(m_incoming, {});
    for (const std::shared_ptr<Event> &event : incoming) {
        if (!m_chain->offer(event))
            m_ready.append(event);
    }
    m_chain->tick();
    const QVector<std::shared_ptr<Event>> ready = std::exchange(m_ready, {});
    for (std::shared_ptr<Event> event : ready) {
        if (keepOutReservedNames(event) || m_pathFilter->filter(event))
            continue;
        if (log.isEnabled(hlog::Level::Trace))
            log.trace(QStringLiteral("Ready %1").arg(event->toString()));
        // The consumer may stop the pipeline; a stopped one hands nothing on.
        const Consumer consumer = m_consumer;
        consumer(event);
    }
    m_busyNs += busy.nsecsElapsed();
}

} // namespace HSync
