/*
 * Picks an action from the first argument: run the service here, signal a running one, or print
 * and leave. Running takes the pid file, loads the channel keys and installs the signal handlers
 * before the controller starts and the event loop is entered. A control command is a signal sent
 * to the pid in that file. In the receiving process the handler writes the signal number to a
 * pipe, and readSignal() takes it out in the event loop, where calling the controller is allowed.
 */
#include "serviceshell.h"

#include "pidfile.h"
#include "vss/channelkeys.h"
#include "vsslogger.h"
#include "vssservicecontroller.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Read end first, write end second; -1 means the pipe isn't made yet.
int signalPipe[2] = { -1, -1 };

void onSignal(int number)
{
    // The handler can interrupt code between a failed call and its look at errno, so the value is
    // put back.
    const int saved = errno;
    // One byte holds the number; write() is among the few calls permitted inside a signal handler.
    const char byte = char(number);
    (void)!::write(signalPipe[1], &byte, 1);
    errno = saved;
}

void print(FILE *stream, const QString &text)
{
    std::fputs(qPrintable(text + QLatin1Char('\n')), stream);
}

QString usage()
{
    return QStringLiteral("Usage: HarvoVSS [-e [-p port]] | -i | -u | -t | -p | -r | -c number | -v | -h\n"
                          "  -e(xec)       run in the foreground; -p port tries that port first\n"
                          "  -t(erminate)  stop the running service\n"
                          "  -p(ause)      pause the running service\n"
                          "  -r(esume)     resume the paused service\n"
                          "  -i(nstall), -u(ninstall), -c(ommand) number, -v(ersion), -h(elp)");
}

// Accepts the full word or its first two characters: "-pause" and "-p" match, "-pa" doesn't.
bool isOption(const QString &argument, const char *full)
{
    return argument == QLatin1String(full) || argument == QLatin1String(full).left(2);
}

} // namespace

ServiceShell::ServiceShell(QObject *parent)
    : QObject(parent)
{
}

ServiceShell::~ServiceShell()
{
    delete m_controller;
}

QString ServiceShell::pidFilePath()
{
    return PidFile::path();
}

int ServiceShell::run(const QStringList &arguments)
{
    // Gives an empty string when there is no argument, which runs the service just as -e does.
    const QString first = arguments.value(1);
    if (first.isEmpty() || isOption(first, "-exec"))
        return runService(arguments);
    if (isOption(first, "-terminate"))
        return sendControl(SIGTERM);
    // Only a leading -p means pause; the -p that names a port follows -e and is read by
    // requestPort.
    if (isOption(first, "-pause"))
        return sendControl(SIGUSR1);
    if (isOption(first, "-resume"))
        return sendControl(SIGUSR2);
    if (isOption(first, "-version")) {
        print(stdout,
            QStringLiteral("%1 %2").arg(
                VssServiceController::serviceName(), QCoreApplication::applicationVersion()));
        return 0;
    }
    if (isOption(first, "-help")) {
        print(stdout, VssServiceController::serviceDescription() + QLatin1Char('\n') + usage());
        return 0;
    }
    if (isOption(first, "-install") || isOption(first, "-uninstall") || isOption(first, "-command")) {
        print(stderr,
            QStringLiteral("HarvoVSS: %1 is not supported here; start the service with -e from the "
                           "user's session")
                .arg(first));
        return 1;
    }
    print(stderr, QStringLiteral("HarvoVSS: unknown option %1\n%2").arg(first, usage()));
    return 2;
}

int ServiceShell::runService(const QStringList &arguments)
{
    int port = 0;
    QString problem;
    // Here the port is parsed only to refuse a bad command line before the pid file is touched;
    // the controller receives the arguments themselves.
    if (!VssServiceController::requestPort(arguments, &port, &problem)) {
        print(stderr, QStringLiteral("HarvoVSS: %1").arg(problem));
        return 2;
    }
    // A local of this function, so the lock is held until it returns, and each early return below
    // gives it up again.
    PidFile pidFile;
    if (pidFile.acquire(&problem) != PidFile::Acquired) {
        Logger::log(Logger::Controller, QStringLiteral("Not started: %1").arg(problem));
        print(stderr, QStringLiteral("HarvoVSS: %1").arg(problem));
        return 1;
    }
    const HVss::ChannelKeys keys = HVss::ChannelKeys::load(true, &problem);
    if (!keys.isValid()) {
        Logger::log(Logger::Controller, QStringLiteral("No channel keys: %1").arg(problem));
        print(stderr, QStringLiteral("HarvoVSS: no channel keys: %1").arg(problem));
        return 1;
    }
    if (!watchSignals()) {
        print(stderr, QStringLiteral("HarvoVSS: cannot watch for control signals"));
        return 1;
    }
    Logger::log(Logger::Core, QStringLiteral("Started process %1").arg(QCoreApplication::applicationPid()));
    // Must be set before exec(), because readSignal() uses the pointer unchecked. A signal that
    // arrives earlier waits as a byte in the pipe.
    m_controller = new VssServiceController(arguments, keys);
    m_controller->start();
    const int code = QCoreApplication::exec();
    // Deleted while the pid file is still locked, so a new instance can't start until this
    // controller is gone.
    delete m_controller;
    m_controller = nullptr;
    return code;
}

int ServiceShell::sendControl(int signalNumber)
{
    const qint64 pid = PidFile::runningPid();
    // The pid test has to come first: kill() with pid 0 would signal this process's own group.
    if (pid <= 0 || ::kill(pid_t(pid), signalNumber) != 0) {
        print(stderr, QStringLiteral("HarvoVSS: the service is not running"));
        return 1;
    }
    return 0;
}

bool ServiceShell::watchSignals()
{
    // Non-blocking on both ends: a full pipe can't hang the handler, and the read loop in
    // readSignal() ends once the pipe is empty.
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ServiceShell::readSignal);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarts many interrupted system calls, so they don't fail with EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : { SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGUSR2 })
        ::sigaction(number, &action, nullptr);
    return true;
}

void ServiceShell::readSignal()
{
    char byte = 0;
    // Several signals may have come before the loop got here; they are handled in order, so a
    // pause followed by a resume leaves both applied.
    while (::read(signalPipe[0], &byte, 1) == 1) {
        switch (int(byte)) {
        case SIGUSR1:
            m_controller->pause();
            break;
        case SIGUSR2:
            m_controller->resume();
            break;
        // SIGTERM, SIGINT and SIGHUP end up here. The controller stops before the loop is told to
        // quit, and bytes behind this one stay unread.
        default:
            m_controller->stop();
            QCoreApplication::quit();
            return;
        }
    }
}
