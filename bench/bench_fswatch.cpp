// A burst of new files under a watched root: the time from the last file's
// creation until the last event has reached the owner of the file-system
// watcher (front end in the main thread, inotify in the watcher thread),
// against a bare inotify reader on the same folder in a thread of its own,
// which counts the raw events of the same burst. Both run at once. Files are
// made empty (open, close): two raw events each. Run at 10,000, 30,000 and
// 100,000 files to show the cost per file stays flat.
#include "benchusage.h"
#include "watcher/filesystemwatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

// Counts raw events until told to stop; notes when the last one came.
class RawCounter
{
public:
    explicit RawCounter(const QString &folder)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
            IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO);
        m_clock.start();
        m_thread = QThread::create([this] { run(); });
        m_thread->start();
    }
    ~RawCounter()
    {
        m_stop = true;
        m_thread->wait();
        delete m_thread;
        ::close(m_fd);
    }
    qint64 events() const { return m_events; }
    bool overflowed() const { return m_overflow; }
    qint64 lastNs() const { return m_lastNs; }
    const QElapsedTimer &clock() const { return m_clock; }

private:
    void run()
    {
        alignas(struct inotify_event) char buffer[64 * 1024];
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            if (poll(&p, 1, 50) <= 0)
                continue;
            for (;;) {
                const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                for (ssize_t off = 0; off < n;) {
                    const auto *e = reinterpret_cast<const struct inotify_event *>(buffer + off);
                    if (e->mask & IN_Q_OVERFLOW)
                        m_overflow = true;
                    ++m_events;
                    off += ssize_t(sizeof(struct inotify_event)) + e->len;
                }
                m_lastNs = m_clock.nsecsElapsed();
            }
        }
    }

    int m_fd = -1;
    QThread *m_thread = nullptr;
    QElapsedTimer m_clock;
    std::atomic<bool> m_stop { false };
    std::atomic<qint64> m_events { 0 };
    std::atomic<bool> m_overflow { false };
    std::atomic<qint64> m_lastNs { 0 };
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath();
    QTextStream out(stdout);
    QList<int> sizes { 10000, 30000, 100000 };
    if (argc > 2)
        sizes = { QString::fromLocal8Bit(argv[2]).toInt() };
    for (int count : qAsConst(sizes)) {
        QTemporaryDir dir(base + QStringLiteral("/bench-fswatch-XXXXXX"));
        const QString root = dir.path();
        FilesystemWatcher watcher;
        const auto added = watcher.add(root);
        if (!added.first) {
            out << "cannot watch: " << added.second.message() << '\n';
            return 1;
        }
        qint64 events = 0;
        qint64 lastNs = 0;
        bool rootChanged = false;
        RawCounter raw(root);
        QObject::connect(added.first, &Watch::changed, [&](const Event &e) {
            ++events;
            rootChanged |= e.type == Event::FolderChanged;
            lastNs = raw.clock().nsecsElapsed();
        });
        const double cpuBefore = cpuSeconds(RUSAGE_SELF);
        const qint64 start = raw.clock().nsecsElapsed();
        for (int i = 0; i < count; ++i) {
            const QByteArray name = QFile::encodeName(root + QStringLiteral("/f%1").arg(i));
            const int fd = ::open(name.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
            // Let the owner's loop run now and then, as a busy sync thread would.
            if (i % 1000 == 999)
                QCoreApplication::processEvents();
        }
        const qint64 made = raw.clock().nsecsElapsed();
        // Quiet for a second: the burst is over for both readers.
        QElapsedTimer quiet;
        qint64 seen = -1;
        quiet.start();
        while (quiet.elapsed() < 1000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            if (events != seen) {
                seen = events;
                quiet.restart();
            }
        }
        const double cpu = cpuSeconds(RUSAGE_SELF) - cpuBefore;
        const auto ms = [](qint64 ns) { return double(ns) / 1e6; };
        out << QStringLiteral(
            "%1 files: made in %2 ms; raw inotify %3 events (overflow %4), last %5 ms after the "
            "last file; watcher %6 events%7, last %8 ms after the last file; whole burst to last "
            "event %9 ms = %10 us per file; CPU %11 s; peak RSS %12 MiB\n")
                   .arg(count)
                   .arg(ms(made - start), 0, 'f', 0)
                   .arg(raw.events())
                   .arg(raw.overflowed() ? QStringLiteral("yes") : QStringLiteral("no"))
                   .arg(ms(raw.lastNs() - made), 0, 'f', 1)
                   .arg(events)
                   .arg(rootChanged ? QStringLiteral(" (root changed: events were lost)") : QString())
                   .arg(ms(lastNs - made), 0, 'f', 1)
                   .arg(ms(lastNs - start), 0, 'f', 0)
                   .arg(double(lastNs - start) / 1e3 / count, 0, 'f', 2)
                   .arg(cpu, 0, 'f', 2)
                   .arg(peakRssKb() / 1024);
        out.flush();
    }
    return 0;
}
