/*
 * Carries SIGTERM and SIGHUP from a signal handler into Qt's event loop. The handler writes the
 * signal's number as one byte into a socket pair; the notifier on the other end wakes readPipe,
 * which emits sessionEnding for each byte. The descriptors are global because a handler gets no
 * object, hence the one active watcher.
 */
#include "sessionend.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int SessionSignals[] = { SIGTERM, SIGHUP };
int pipeFds[2] = { -1, -1 };
std::atomic<bool> installed { false };

void onSessionSignal(int signal)
{
    // The handler can interrupt code that is about to read errno, which write may change.
    const int saved = errno;
    const char byte = char(signal);
    (void)!::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

SessionEndWatcher::SessionEndWatcher(QObject *parent)
    : QObject(parent)
{
    // A second watcher stops here without a notifier, so its destructor leaves the first one's
    // handlers alone.
    if (installed.exchange(true))
        return;
    // Non-blocking at both ends: a full buffer cannot hang the handler, and readPipe's loop ends
    // once the data is used up.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) {
        installed = false;
        return;
    }
    struct sigaction action
    {
    };
    action.sa_handler = onSessionSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : SessionSignals)
        ::sigaction(signal, &action, nullptr);
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SessionEndWatcher::readPipe);
}

SessionEndWatcher::~SessionEndWatcher()
{
    if (!m_notifier)
        return;
    // The default handlers come back before the descriptors close, so later signals do not write
    // to a closed one.
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : SessionSignals)
        ::sigaction(signal, &action, nullptr);
    delete m_notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
    installed = false;
}

void SessionEndWatcher::readPipe()
{
    char bytes[16];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], bytes, sizeof bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i)
            emit sessionEnding(int(bytes[i]));
    }
}
