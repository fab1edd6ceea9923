// harvo-testchild: a stand-in process for the maintenance tests.
//   harvo-testchild crash <log folder>   installs the client's crash handler and crashes
//   harvo-testchild                      a "client": appends "started <pid>" to $HARVO_TESTCHILD_MARKER
//                                        and, with $HARVO_TESTCHILD_WAIT set, waits to be ended
#include "crashdump.h"

#include <QByteArray>
#include <QFile>

#include <csignal>
#include <cstring>
#include <unistd.h>

// A real fault, which the undefined-behaviour checker must not stop first.
__attribute__((no_sanitize("undefined"))) static void crash()
{
    volatile int *nowhere = nullptr;
    *nowhere = 42; // the crash the handler writes a dump for
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "crash") == 0) {
        if (!platform::install_crash_handler(QString::fromLocal8Bit(argv[2])))
            return 2;
        crash();
        return 3;
    }
    const QByteArray marker = qgetenv("HARVO_TESTCHILD_MARKER");
    if (!marker.isEmpty()) {
        QFile file(QString::fromLocal8Bit(marker));
        if (file.open(QIODevice::Append))
            file.write("started " + QByteArray::number(qint64(::getpid())) + "\n");
    }
    if (!qgetenv("HARVO_TESTCHILD_WAIT").isEmpty()) {
        for (;;)
            ::pause();
    }
    return 0;
}
