#include "pipeline/fsevents.h"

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

Error FSEvents::start(const QString &root, Consumer consumer)
{
    m_consumer = std::move(consumer);
    const auto [watch, error] = m_watcher->add(root, 1);
    if (error.code() != Error::NoError || !watch)
        return error;
    m_watch = watch;
    m_root = root;
    connect(
        watch, &Watch::changed, watch,
        [this](Event e) { m_incoming.append(std::make_shared<Event>(std::move(e))); }, Qt::DirectConnection);
    m_timer = startTimer(DrainMs, Qt::CoarseTimer);
    return Error();
}

void FSEvents::stop()
{
    m_consumer = [](std::shared_ptr<Event>) {};
    if (m_timer != -1) {
        killTimer(m_timer);
        m_timer = -1;
    }
    if (m_watch) {
        disconnect(m_watch, nullptr, this, nullptr);
        m_watcher->remove(m_root);
        m_watch = nullptr;
    }
}

void FSEvents::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timer)
        drain();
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
    for (const std::shared_ptr<Event> &event : ready) {
        if (m_pathFilter->filter(event))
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
