// harvo-fakeservice: the fake service as a program, for a local run of the
// client and for end-to-end tests. It serves the account model with one demo
// account, prints the base URL, then the websocket URL and the CA file the
// client must be told to trust, and serves until killed.
#include "fakecertificates.h"
#include "fakecrashreporthandler.h"
#include "fakedownloadfaults.h"
#include "fakehfshandler.h"
#include "fakehfsmodel.h"
#include "fakeinspecthandler.h"
#include "fakeoidchandler.h"
#include "fakepushserver.h"
#include "fakeservice.h"
#include "fakeupdatehandler.h"
#include "fakeuploadhandler.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QMimeDatabase>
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
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("Name of the demo account."),
        QStringLiteral("name"), QStringLiteral("demo"));
    const QCommandLineOption token(QStringLiteral("token"),
        QStringLiteral("Access token the demo account's storage requires."), QStringLiteral("token"),
        QStringLiteral("demo-access-token"));
    const QCommandLineOption password(QStringLiteral("password"),
        QStringLiteral("Password of the demo account at the OpenID provider."), QStringLiteral("password"),
        QStringLiteral("demo-password"));
    const QCommandLineOption updates(QStringLiteral("update-folder"),
        QStringLiteral(
            "Publish the update in this folder on the channel marvola/2018: its files \"version\", "
            "\"setup.bin\" and \"update.bat\", forced when a file \"forced\" is there."),
        QStringLiteral("folder"));
    const QCommandLineOption lifetime(QStringLiteral("access-lifetime"),
        QStringLiteral("Lifetime of the access tokens the OpenID provider hands out, in seconds "
                       "(default 300)."),
        QStringLiteral("seconds"), QStringLiteral("300"));
    const QCommandLineOption crashReports(QStringLiteral("crash-reports"),
        QStringLiteral("How the crash-report endpoint answers: accept (default), refuse (503) or stall "
                       "(never answers)."),
        QStringLiteral("mode"), QStringLiteral("accept"));
    const QCommandLineOption refuseWebSocket(QStringLiteral("refuse-websocket"),
        QStringLiteral("Answer every websocket upgrade with 403, as a proxy that refuses websockets does."));
    parser.addOptions(
        { http, port, user, token, password, updates, lifetime, crashReports, refuseWebSocket });
    parser.process(app);

    bool ok = false;
    const uint number = parser.value(port).toUInt(&ok);
    if (!ok || number > 65535) {
        QTextStream(stderr) << "invalid port: " << parser.value(port) << '\n';
        return 2;
    }
    const qint64 accessLifetime = parser.value(lifetime).toLongLong(&ok);
    if (!ok || accessLifetime < 1) {
        QTextStream(stderr) << "invalid access lifetime: " << parser.value(lifetime) << '\n';
        return 2;
    }
    const QString crashMode = parser.value(crashReports);
    if (crashMode != QLatin1String("accept") && crashMode != QLatin1String("refuse")
        && crashMode != QLatin1String("stall")) {
        QTextStream(stderr) << "invalid crash-reports mode: " << crashMode << '\n';
        return 2;
    }
    const QString account = parser.value(user);
    if (account.isEmpty() || account.contains(QLatin1Char('/'))) {
        QTextStream(stderr) << "invalid user: " << account << '\n';
        return 2;
    }

    auto model = std::make_shared<FakeHfsModel>();
    model->addUser(account, parser.value(token));

    FakeService service;
    // HARVO_SERVICE_HOST alone points every host group here, push included.
    // An upgrade the service port does not pass on is answered here.
    service.setWebSocketsOnServicePort(!parser.isSet(refuseWebSocket));
    service.route("GET", QStringLiteral("/ws/*"), FakeReply::withStatus(403, "websockets are not allowed"));
    // Before the account model, so that its downloads can be made to fail.
    service.addHandler(std::make_shared<FakeDownloadFaults>());
    const auto hfs = std::make_shared<FakeHfsHandler>(model);
    service.addHandler(hfs);
    if (!service.start(parser.isSet(http) ? FakeService::Scheme::Http : FakeService::Scheme::Https,
            FakeService::Identity::Trusted, quint16(number))) {
        QTextStream(stderr) << "cannot start the fake service\n";
        return 1;
    }
    auto uploads = std::make_shared<FakeUploadHandler>(service.baseUrl());
    uploads->setToken(parser.value(token));
    // What is uploaded to "/hfs/<device>/<backup folder>/<path>" of the demo
    // account becomes a file (or a new revision) of the model.
    // The revision keeps the dates the upload declared, the time it was stored
    // and a type by the name's suffix, as the service lists them.
    uploads->onStoredDetails([model, account](const QString &remotePath, const QString &md5, qint64 bytes,
                                 const QDateTime &created, const QDateTime &modified) {
        const QStringList parts = remotePath.split(QLatin1Char('/'));
        // The sync folder's uploads name the account: "/<user>/<device>/<folder>/<path>".
        const bool sync = parts.size() >= 5 && parts.at(0).isEmpty() && parts.at(1) == account;
        if (!sync && (parts.size() < 5 || !parts.at(0).isEmpty() || parts.at(1) != QLatin1String("hfs")))
            return;
        const QString path = QLatin1Char('/') + parts.mid(4).join(QLatin1Char('/'));
        model->addFile(account, parts.at(2), parts.at(3), path, md5, bytes);
        const QMimeType type = QMimeDatabase().mimeTypeForFile(parts.last(), QMimeDatabase::MatchExtension);
        model->setRevisionDates(account, parts.at(2), parts.at(3), path, type.name(), created, modified,
            QDateTime::currentDateTimeUtc());
    });
    // Restores read back what the upload interface stored.
    const std::weak_ptr<FakeUploadHandler> stored = uploads;
    // The sync folder's uploads (and its server copies) are held under the
    // account's path, the backup folders' under "/hfs/". A file the model
    // moved has its bytes under the path it was stored at: they are found by
    // their checksum then, as the service keeps content apart from names.
    model->setContentSource([stored, account](const QString &, const QString &device,
                                const QString &mountpoint, const QString &path, const QString &md5) {
        const auto u = stored.lock();
        if (!u)
            return QByteArray();
        const QString backup = QStringLiteral("/hfs/%1/%2%3").arg(device, mountpoint, path);
        const QString sync = QStringLiteral("/%1/%2/%3%4").arg(account, device, mountpoint, path);
        const QByteArray held = u->holds(backup) ? u->content(backup) : u->content(sync);
        if (md5.isEmpty()
            || QCryptographicHash::hash(held, QCryptographicHash::Md5).toHex() == md5.toLatin1())
            return held;
        return u->contentWithMd5(md5);
    });
    auto oidc = std::make_shared<FakeOidcHandler>(service.baseUrl());
    oidc->addAccount(account, parser.value(password));
    oidc->setAccessLifetime(accessLifetime);
    // Storage and uploads accept every access token the provider handed out
    // until it expires; a refresh does not end the older ones.
    const std::weak_ptr<FakeOidcHandler> provider = oidc;
    model->setTokenCheck([provider, account](const QString &name, const QString &accessToken) {
        const auto p = provider.lock();
        return p && name == account && p->userOfAccessToken(accessToken) == name
            && p->isAccessTokenLive(accessToken);
    });
    uploads->setTokenCheck([provider, account](const QString &accessToken) {
        const auto p = provider.lock();
        return p && p->userOfAccessToken(accessToken) == account && p->isAccessTokenLive(accessToken);
    });
    service.addHandler(uploads);
    service.addHandler(oidc);
    service.addHandler(std::make_shared<FakeInspectHandler>(model, uploads));
    if (parser.isSet(updates)) {
        const QDir folder(parser.value(updates));
        const auto read = [&folder](const QString &name) {
            QFile file(folder.filePath(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        auto host = std::make_shared<FakeUpdateHandler>();
        FakeUpdateHandler::File installer { QStringLiteral("setup.bin"), read(QStringLiteral("setup.bin")),
            {}, false };
        FakeUpdateHandler::File script { QStringLiteral("update.bat"), read(QStringLiteral("update.bat")), {},
            false };
        host->publish(QStringLiteral("marvola/2018"),
            QString::fromUtf8(read(QStringLiteral("version")).trimmed()), installer, script,
            folder.exists(QStringLiteral("forced")));
        service.addHandler(host);
    }
    // The crash-report endpoint, with the key the service gives the desktop
    // client; GET /_fake/crashreports lists what it took.
    auto crashes
        = std::make_shared<FakeCrashReportHandler>(QByteArrayLiteral("Vq3nTx8LrB5mWc2KpZ7hNd4GsJ9fYa6E"));
    if (crashMode == QLatin1String("refuse"))
        service.route("POST", QStringLiteral("/diagnostics/upload/*"),
            FakeReply::withStatus(503, "crash reports are not taken now"));
    else if (crashMode == QLatin1String("stall"))
        service.route("POST", QStringLiteral("/diagnostics/upload/*"), FakeReply::stalled());
    service.route("GET", QStringLiteral("/_fake/crashreports"), [crashes](const FakeRequest &) {
        QByteArray lines;
        for (const FakeCrashReportHandler::Upload &upload : crashes->uploads())
            lines += upload.user.toUtf8() + ' ' + upload.kind.toUtf8() + ' ' + upload.fileName.toUtf8() + ' '
                + QByteArray::number(upload.body.size()) + ' '
                + QCryptographicHash::hash(upload.body, QCryptographicHash::Md5).toHex() + '\n';
        return FakeReply::ok(lines);
    });
    service.addHandler(crashes);
    // POST /_fake/failaccount?count=N[&status=S]: the next N reads of the demo
    // account's document answer S (default 503), as a service not yet reachable.
    const auto accountFaults = std::make_shared<std::pair<int, int>>(0, 503);
    service.route("POST", QStringLiteral("/_fake/failaccount"), [accountFaults](const FakeRequest &request) {
        const QString status = request.queryItem(QStringLiteral("status"));
        accountFaults->first = request.queryItem(QStringLiteral("count")).toInt();
        accountFaults->second = status.isEmpty() ? 503 : status.toInt();
        return FakeReply::ok("failing\n");
    });
    service.route("GET", QStringLiteral("/hfs/") + account, [accountFaults, hfs](const FakeRequest &request) {
        if (accountFaults->first > 0) {
            --accountFaults->first;
            return FakeReply::withStatus(accountFaults->second);
        }
        FakeReply reply = FakeReply::withStatus(404);
        hfs->handle(request, &reply);
        return reply;
    });
    // Push notifications on the websocket endpoint, for every change of the model.
    FakePushServer push(&service);
    push.setModel(model);
    // POST /_fake/deletedevice?user=U&device=D: the device leaves the account
    // and its subscribers hear of it, as when the user deletes it on the web.
    service.route("POST", QStringLiteral("/_fake/deletedevice"), [model, &push](const FakeRequest &request) {
        const QString name = request.queryItem(QStringLiteral("user"));
        const QString device = request.queryItem(QStringLiteral("device"));
        if (!model->removeDevice(name, device))
            return FakeReply::withStatus(404);
        push.pushPath(name, QStringLiteral("DELETE_DEVICE"),
            QJsonObject { { QStringLiteral("FROM"), QStringLiteral("/%1/%2").arg(name, device) } });
        return FakeReply::ok("deleted\n");
    });
    // POST /_fake/websocket?refuse=1|0: from now on websocket upgrades are
    // refused (and the open channels closed), or passed again.
    service.route("POST", QStringLiteral("/_fake/websocket"), [&service, &push](const FakeRequest &request) {
        const bool refuse = request.queryItem(QStringLiteral("refuse")) == QLatin1String("1");
        service.setWebSocketsOnServicePort(!refuse);
        if (refuse)
            push.closeAll(1001);
        return FakeReply::ok(refuse ? "refusing\n" : "passing\n");
    });
    QTextStream out(stdout);
    out << service.baseUrl().toString() << '\n' << "websocket " << service.webSocketUrl().toString() << '\n';
    if (!parser.isSet(http))
        out << "ca " << FakeCertificates::caCertificatePath() << '\n';
    out << "user " << account << '\n';
    out.flush();
    return app.exec();
}
