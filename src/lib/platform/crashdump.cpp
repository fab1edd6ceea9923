/*
 * Installs a handler that writes a text report when the process gets a fatal signal, then lets the
 * signal end the process. install_crash_handler() does the work that needs Qt or memory allocation
 * beforehand and leaves the folder in a plain char array. The handler side builds its path and
 * text in fixed buffers, because the heap may be broken or locked at that moment.
 */
#include "crashdump.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int FatalSignals[] = { SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT };
constexpr size_t MaxFolder = 3072;

// Written only by install_crash_handler, read only by the handler.
char dumpFolder[MaxFolder + 1];
volatile sig_atomic_t handling = 0;

// write() may take only part of the data or be interrupted, so the loop goes on from where it
// stopped. Other errors end it silently.
void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

void writeText(int fd, const char *text)
{
    writeAll(fd, text, strlen(text));
}

// Decimal digits of value into buffer (at least 21 bytes), terminated.
void formatNumber(long long value, char *buffer)
{
    char digits[24];
    int n = 0;
    const bool negative = value < 0;
    // Subtracting as unsigned also works for the smallest long long, whose positive value does not
    // fit the signed type.
    unsigned long long v = negative ? 0ULL - (unsigned long long)value : (unsigned long long)value;
    do {
        // Digits come out last first: 305 is stored as 5, 0, 3 and turned round below.
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    int i = 0;
    if (negative)
        buffer[i++] = '-';
    while (n > 0)
        buffer[i++] = digits[--n];
    buffer[i] = '\0';
}

void copyFile(const char *path, int out)
{
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        writeAll(out, buffer, size_t(n));
    }
    ::close(in);
}

void writeDump(int signal)
{
    char number[24];
    formatNumber((long long)::time(nullptr), number);
    // The 64 extra bytes hold "/minidump_" (10), up to 20 characters of number, ".dmp" (4) and the
    // terminator.
    char path[MaxFolder + 64];
    path[0] = '\0';
    strcat(path, dumpFolder);
    strcat(path, "/minidump_");
    strcat(path, number);
    strcat(path, ".dmp");

    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is turned into text before the writes below can change it.
        formatNumber(errno, number);
        writeText(STDOUT_FILENO, "CreateFile failed. Error: ");
        writeText(STDOUT_FILENO, number);
        writeText(STDOUT_FILENO, " \n");
        return;
    }
    writeText(fd, "signal ");
    formatNumber(signal, number);
    writeText(fd, number);
    writeText(fd, "\npid ");
    formatNumber(::getpid(), number);
    writeText(fd, number);
    writeText(fd, "\n\nbacktrace\n");
    // The frames go on the stack, and backtrace_symbols_fd() writes straight to the file without
    // allocating.
    void *frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd);
    writeText(fd, "\nmaps\n");
    // The memory map shows where each library was loaded, which is needed to match raw addresses
    // to code.
    copyFile("/proc/self/maps", fd);
    ::close(fd);
    writeText(STDOUT_FILENO, "Minidump created \n");
}

// The signal is blocked while its handler runs, so the one raised at the end arrives on return
// and, with the default action restored, ends the process.
void onFatalSignal(int signal)
{
    // A crash inside the handler must not loop: the second one just dies.
    if (!handling) {
        handling = 1;
        writeDump(signal);
    }
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

namespace platform {

QString crash_dump_name(qint64 secondsSinceEpoch)
{
    // writeDump() builds the same name by hand, so the two must be changed together.
    return QStringLiteral("minidump_%1.dmp").arg(secondsSinceEpoch);
}

bool install_crash_handler(const QString &logFolder)
{
    if (!QDir().mkpath(logFolder))
        return false;
    const QByteArray folder = QFile::encodeName(QDir::cleanPath(logFolder));
    if (folder.isEmpty() || size_t(folder.size()) > MaxFolder)
        return false;

    // backtrace() loads its unwinder on first use, which allocates: do that now.
    void *frame[1];
    ::backtrace(frame, 1);

    // After a stack overflow the normal stack has no room for a handler. This separate one is set
    // up once, for the calling thread, and kept for the life of the process.
    static char *altStack = nullptr;
    if (!altStack) {
        const size_t size = 64 * 1024;
        altStack = static_cast<char *>(::malloc(size));
        stack_t stack {};
        stack.ss_sp = altStack;
        stack.ss_size = size;
        ::sigaltstack(&stack, nullptr);
    }

    // The handler may run at any moment: block the signals while the folder changes.
    sigset_t block, previous;
    sigemptyset(&block);
    for (int signal : FatalSignals)
        sigaddset(&block, signal);
    ::pthread_sigmask(SIG_BLOCK, &block, &previous);
    // The folder is in place before the handlers are set below, so even the first crash finds a
    // complete path.
    memcpy(dumpFolder, folder.constData(), size_t(folder.size()));
    dumpFolder[folder.size()] = '\0';
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    struct sigaction action
    {
    };
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : FatalSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

} // namespace platform
