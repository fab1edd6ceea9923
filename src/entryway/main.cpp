// entryway <port>: the sign-in and setup program that the main program
// starts. It connects to the main program's loopback server on <port>,
// proves itself with the session secret from the environment, and runs the
// setup wizard on what the main program sends.
#include "linkdispatcher.h"
#include "login/login.h"
#include "rpc.h"

#include <QApplication>
#include <QStringList>

#include <unistd.h>

namespace {

QByteArray takeSecret()
{
    const char *name = hauth::login::SecretVariable;
    const QByteArray secret = qgetenv(name);
    // The web engine's helper processes need not know it.
    qunsetenv(name);
    return secret;
}

} // namespace

int main(int argc, char *argv[])
{
    // Chromium refuses to run its sandbox as root; elsewhere it stays on.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("entryway"));

    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        qWarning("Invalid arguments: [%s]", qPrintable(args.join(QLatin1Char(','))));
        return 1;
    }
    bool ok = false;
    const int port = args.at(1).toInt(&ok, 10);
    // A port the main program cannot have: never connect elsewhere.
    if (!ok || port < 1 || port > 65535) {
        qWarning("Invalid argument: [%s]", qPrintable(args.join(QLatin1Char(','))));
        return 2;
    }

    entryway::rpc link(port, takeSecret());
    auto dispatcher = std::make_unique<entryway::linkdispatcher>(&link);
    if (!link.connect([&dispatcher](qint64 type, const QByteArray &payload) {
            if (dispatcher)
                dispatcher->handle_message(type, payload);
        })) {
        qWarning("unable to connect to rpc server");
        return 1;
    }
    // Without the main program no step of the wizard can be carried out.
    QObject::connect(&link, &entryway::rpc::disconnected, &app, [] {
        qWarning("the main program closed the link");
        QCoreApplication::exit(1);
    });
    QObject::connect(&link, &entryway::rpc::timed_out, &app, [] {
        qWarning("unable to connect to rpc server: the main program does not answer");
        QCoreApplication::exit(1);
    });
    const int code = QApplication::exec();
    dispatcher.reset();
    return code;
}
