/*
 * Plays the push channel over WebSockets: it takes sockets from the service, waits for each
 * client's subscription, and then sends it events for its user. A token is judged when the client
 * connects, but a refusal goes out only in answer to the subscription. Events come from push() and
 * its helpers, or from changes in the attached model, which relay() turns into frames. What
 * clients send is logged, and anything unexpected is added to m_refusals, not thrown or asserted.
 */
#include "fakepushserver.h"

#include "fakeservice.h"
#include "fakeuuid.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QWebSocket>

// Starts with a real UUID, so a client that subscribes before any event still gets a usable
// LAST_UUID.
FakePushServer::FakePushServer(FakeService *service, QObject *parent)
    : QObject(parent)
    , m_newest(FakeUuid::next())
{
    connect(service, &FakeService::webSocketConnected, this, &FakePushServer::accept);
}

FakePushServer::~FakePushServer()
{
    // The model is shared and may outlive this object, while the observer captures this.
    if (m_model)
        m_model->removeObserver(m_observer);
}

void FakePushServer::addUser(const QString &user, const QString &accessToken)
{
    m_tokens.insert(user, accessToken);
}

// The model must not be null, as the observer is added without a check. The old observer is
// removed first, or changes in the former model would still be sent.
void FakePushServer::setModel(std::shared_ptr<FakeHfsModel> model, const QString &actorDevice)
{
    if (m_model)
        m_model->removeObserver(m_observer);
    m_model = std::move(model);
    m_actorDevice = actorDevice;
    // Changes may come from any thread; frames go out from this one.
    m_observer = m_model->addObserver([this](const FakeHfsModel::Change &change) {
        // The change is copied into the queued call, which runs after the observer has returned.
        // With this as its context, the call is dropped if the object is gone by then.
        QMetaObject::invokeMethod(
            this, [this, change] { relay(change); }, Qt::QueuedConnection);
    });
}

bool FakePushServer::accepts(const QString &user, const QString &token) const
{
    if (token.isEmpty())
        return false;
    // A token given through addUser() is the only one accepted for that user, even if the model
    // would take another.
    if (m_tokens.contains(user))
        return m_tokens.value(user) == token;
    // What the account's storage takes, the push channel takes: in the
    // program that is every access token the provider handed out.
    return m_model && m_model->hasUser(user) && m_model->acceptsToken(user, token);
}

void FakePushServer::accept(QWebSocket *socket)
{
    // Split while still encoded, so a user name holding "%2F" stays one segment.
    const QString encoded = socket->requestUrl().path(QUrl::FullyEncoded);
    const QStringList parts = encoded.split(QLatin1Char('/'));
    // "", "ws", user, token: each segment decoded on its own.
    if (parts.size() != 4 || !parts.at(0).isEmpty() || parts.at(1) != QLatin1String("ws"))
        return; // not the push endpoint
    ++m_connections;
    m_paths << encoded;
    Client client;
    client.user = QUrl::fromPercentEncoding(parts.at(2).toLatin1());
    // Only noted here; the socket stays open, and answer() acts on it.
    client.authorized = accepts(client.user, QUrl::fromPercentEncoding(parts.at(3).toLatin1()));
    if (!socket->origin().isEmpty())
        m_refusals << QStringLiteral("origin sent: %1").arg(socket->origin());
    m_clients.insert(socket, client);
    connect(socket, &QWebSocket::textMessageReceived, this,
        [this, socket](const QString &text) { textReceived(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
        [this](const QByteArray &) { m_refusals << QStringLiteral("binary frame"); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] {
        // Signals only if the client was still listed, so it is reported once.
        if (m_clients.remove(socket))
            emit clientGone();
    });
    // Covers a socket deleted without disconnecting first. The pointer serves only as a key here,
    // since the object is already being torn down.
    connect(socket, &QObject::destroyed, this, [this, socket] { m_clients.remove(socket); });
    // One use: only the first client to connect after it is set receives this text.
    if (!m_beforeAnswer.isEmpty()) {
        socket->sendTextMessage(m_beforeAnswer);
        m_beforeAnswer.clear();
    }
}

void FakePushServer::send(QWebSocket *socket, const QJsonObject &frame)
{
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void FakePushServer::textReceived(QWebSocket *socket, const QString &text)
{
    const auto it = m_clients.find(socket);
    if (it == m_clients.end())
        return;
    m_received << text;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    const QJsonObject frame = document.object();
    if (!it->subscribed) {
        const QJsonObject subscribe = frame.value(QLatin1String("SUBSCRIBE")).toObject();
        // Text that is not JSON gives an empty object and fails here too. The client stays
        // connected and unsubscribed, so it may try again.
        if (!document.isObject() || frame.size() != 1 || subscribe.size() != 2
            || subscribe.value(QLatin1String("path")).toString() != QLatin1String("ALL")
            || !subscribe.value(QLatin1String("UA")).isString()) {
            m_refusals << QStringLiteral("not a subscription: %1").arg(text);
            send(socket,
                QJsonObject { { QStringLiteral("error"), QStringLiteral("400 - Bad subscription") } });
            return;
        }
        answer(socket, *it, subscribe);
        return;
    }
    if (frame.size() == 1 && frame.value(QLatin1String("PING")).toString() == QLatin1String("Ok")) {
        ++m_pings;
        emit pingReceived();
        // With pongs off the ping is still counted and signalled, but gets no answer.
        if (m_pongs)
            socket->sendTextMessage(m_pongText);
        return;
    }
    m_refusals << QStringLiteral("unexpected frame: %1").arg(text);
}

void FakePushServer::answer(QWebSocket *socket, Client &client, const QJsonObject &)
{
    const auto refuse = [&](const char *text) {
        send(socket, QJsonObject { { QStringLiteral("error"), QLatin1String(text) } });
    };
    QJsonObject answer { { QStringLiteral("PATH"), QStringLiteral("ALL") },
        { QStringLiteral("LAST_UUID"), m_newest.toString(QUuid::WithoutBraces) } };
    // Only the normal mode looks at the token; the others give their scripted answer to anyone.
    switch (m_answer) {
    case Answer::Subscribe:
        if (!client.authorized) {
            refuse("401 - Unauthorized");
            return;
        }
        break;
    case Answer::Unauthorized:
        refuse("401 - Unauthorized");
        return;
    case Answer::Disabled:
        refuse("483 - Disabled client. Please Upgrade");
        return;
    case Answer::OtherError:
        refuse("500 - Internal");
        return;
    case Answer::WrongPath:
        answer[QStringLiteral("PATH")] = QStringLiteral("all");
        break;
    case Answer::NoUuid:
        answer.remove(QStringLiteral("LAST_UUID"));
        break;
    case Answer::Silent:
        return;
    }
    send(socket, QJsonObject { { QStringLiteral("SUBSCRIBE"), answer } });
    // The answers with a wrong path or no UUID are sent, but the client is not marked as
    // subscribed, so it gets no events and its next frame is read as a new subscription.
    if (m_answer != Answer::Subscribe)
        return;
    // client refers to the entry in m_clients, so the change lasts.
    client.subscribed = true;
    ++m_subscriptions;
    emit subscribed(client.user);
}

// Fills in only the fields the event lacks, so a caller can set its own UUID or time. The newest
// UUID is kept even when nobody is connected, and a later subscriber gets it as LAST_UUID. An
// unreadable UUID is still sent, but does not replace the newest.
QUuid FakePushServer::push(const QString &user, QJsonObject event)
{
    if (!event.contains(QLatin1String("uuid")))
        event.insert(QStringLiteral("uuid"), FakeUuid::next().toString(QUuid::WithoutBraces));
    if (!event.contains(QLatin1String("TS")))
        event.insert(QStringLiteral("TS"), QString::number(QDateTime::currentMSecsSinceEpoch()));
    if (!event.contains(QLatin1String("U")))
        event.insert(QStringLiteral("U"), user);
    const QUuid uuid(event.value(QLatin1String("uuid")).toString());
    if (!uuid.isNull())
        m_newest = uuid;
    const QJsonObject frame { { QStringLiteral("EVENT"), event } };
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it) {
        if (it->subscribed && it->user == user)
            send(it.key(), frame);
    }
    return uuid;
}

QUuid FakePushServer::pushPath(
    const QString &user, const QString &subtype, const QJsonObject &data, const QString &actor)
{
    return push(user,
        QJsonObject { { QStringLiteral("T"), QStringLiteral("PATH") }, { QStringLiteral("ST"), subtype },
            { QStringLiteral("A"), actor.isEmpty() ? user : actor }, { QStringLiteral("D"), data } });
}

// Sends separate frames, each with its own UUID: a count of 3 gives 0.bin, 1.bin and 2.bin with
// sizes "0" to "2".
void FakePushServer::pushBurst(const QString &user, int count)
{
    for (int i = 0; i < count; ++i) {
        pushPath(user, QStringLiteral("NEW_UPLOAD"),
            QJsonObject {
                { QStringLiteral("FROM"), QStringLiteral("/%1/Harvo/Sync/burst/%2.bin").arg(user).arg(i) },
                { QStringLiteral("md5"), QStringLiteral("0123456789abcdef0123456789abcdef") },
                { QStringLiteral("size"), QString::number(i) },
                { QStringLiteral("revision"), QStringLiteral("1") },
                { QStringLiteral("actorDevice"), QStringLiteral("OtherPC") } });
    }
}

// Goes to every connected client as it stands, subscribed or not.
void FakePushServer::sendText(const QString &frame)
{
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        it.key()->sendTextMessage(frame);
}

void FakePushServer::sendBinary(const QByteArray &frame)
{
    for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
        it.key()->sendBinaryMessage(frame);
}

void FakePushServer::closeAll(int code)
{
    // Works on a copy of the keys, because a closing socket can remove itself from m_clients
    // during the loop.
    const QList<QWebSocket *> sockets = m_clients.keys();
    for (QWebSocket *socket : sockets)
        socket->close(QWebSocketProtocol::CloseCode(code));
}

void FakePushServer::relay(const FakeHfsModel::Change &change)
{
    const auto where = [&](const QString &device, const QString &mountpoint, const QString &path) {
        // All four values go into one arg() call, so a "%1" inside a file name is not replaced in
        // turn. The path brings its own slash: "ann", "Harvo", "Sync" and "/a.txt" give
        // "/ann/Harvo/Sync/a.txt".
        return QStringLiteral("/%1/%2/%3%4").arg(change.user, device, mountpoint, path);
    };
    const QString from = where(change.device, change.mountpoint, change.path);
    QJsonObject data { { QStringLiteral("FROM"), from }, { QStringLiteral("actorDevice"), m_actorDevice } };
    QString subtype;
    switch (change.kind) {
    case FakeHfsModel::Change::FileStored:
        subtype = QStringLiteral("NEW_UPLOAD");
        data.insert(QStringLiteral("md5"), change.md5);
        data.insert(QStringLiteral("size"), QString::number(change.size));
        data.insert(QStringLiteral("revision"), QString::number(change.revision));
        // A file without a modification time is sent with the current time. The Z is literal text,
        // so the conversion to UTC has to come first.
        data.insert(QStringLiteral("modified"),
            (change.modified.isValid() ? change.modified : QDateTime::currentDateTimeUtc())
                .toUTC()
                .toString(QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'")));
        break;
    case FakeHfsModel::Change::FolderCreated:
        subtype = QStringLiteral("CREATE_DIR");
        break;
    case FakeHfsModel::Change::Deleted:
        subtype = change.folder ? QStringLiteral("DELETE_DIR") : QStringLiteral("DELETE");
        break;
    case FakeHfsModel::Change::Moved:
        subtype = change.folder ? QStringLiteral("MOVE_DIR") : QStringLiteral("MOVE_FILE");
        data.insert(
            QStringLiteral("TO"), where(change.targetDevice, change.targetMountpoint, change.targetPath));
        break;
    }
    // No actor is passed, so the user counts as the actor, and only actorDevice tells which device
    // made the change.
    pushPath(change.user, subtype, data);
}
