// harvo-fakeservice: the fake service as a program, for a local run of the
// client. Prints the base URL, then the websocket URL and the CA file the
// client must be told to trust, and serves until killed.
#include "fakecertificates.h"
#include "fakeoidchandler.h"
#include "fakeservice.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local fake of the Harvo service on 127.0.0.1"));
    parser.addHelpOption();
    const QCommandLineOption http(
        QStringLiteral("http"), QStringLiteral("Serve plain HTTP instead of HTTPS."));
    const QCommandLineOption port(QStringLiteral("port"),
        QStringLiteral("Listen on this port (default: any free one)."), QStringLiteral("port"),
        QStringLiteral("0"));
    parser.addOption(http);
    parser.addOption(port);
    parser.process(app);

    bool ok = false;
    const uint number = parser.value(port).toUInt(&ok);
    if (!ok || number > 65535) {
        QTextStream(stderr) << "invalid port: " << parser.value(port) << '\n';
        return 2;
    }

    FakeService service;
    if (!service.start(parser.isSet(http) ? FakeService::Scheme::Http : FakeService::Scheme::Https,
            FakeService::Identity::Trusted, quint16(number))) {
        QTextStream(stderr) << "cannot start the fake service\n";
        return 1;
    }
    service.addHandler(std::make_shared<FakeOidcHandler>(service.baseUrl()));
    QTextStream out(stdout);
    out << service.baseUrl().toString() << '\n' << "websocket " << service.webSocketUrl().toString() << '\n';
    if (!parser.isSet(http))
        out << "ca " << FakeCertificates::caCertificatePath() << '\n';
    out.flush();
    return app.exec();
}
