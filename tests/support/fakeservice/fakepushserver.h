#pragma once

#include "fakehfsmodel.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUuid>

#include <memory>

class FakeService;
class QWebSocket;

// The service's push channel on the fake service's websocket endpoint
// (a QWebSocketServer): <ws>/ws/<user>/<access token>, the subscription and
// its answer, ping and pong, and event frames with version-1 uuids in
// increasing time. Changes made through a model it is given are pushed as
// the service pushes them. Faults are switched per test. Lives in the
// service's thread; script it from there.
//
//   connected --subscribe frame--> answered (per Answer) --> subscribed
//   subscribed: PING --> PONG (unless withheld); push() --> event frames
class FakePushServer : public QObject
{
    Q_OBJECT

public:
    enum class Answer {
        Subscribe, // {"SUBSCRIBE":{"PATH":"ALL","LAST_UUID":<newest>}}; 401 for a wrong token
        Unauthorized, // {"error":"401 - Unauthorized"}
        Disabled, // {"error":"483 - Disabled client. Please Upgrade"}
        OtherError, // {"error":"500 - Internal"}
        WrongPath, // PATH "all"
        NoUuid, // no LAST_UUID
        Silent, // no answer at all
    };

    explicit FakePushServer(FakeService *service, QObject *parent = nullptr);
    ~FakePushServer() override;

    // Credentials the endpoint accepts (besides the model's access tokens).
    void addUser(const QString &user, const QString &accessToken);
    // Accepts the model's users and pushes its changes, made by actorDevice.
    void setModel(
        std::shared_ptr<FakeHfsModel> model, const QString &actorDevice = QStringLiteral("OtherPC"));

    void setAnswer(Answer answer) { m_answer = answer; }
    void setPongs(bool answer) { m_pongs = answer; }
    // The pong text, matched by the client without regard to case.
    void setPongText(const QString &text) { m_pongText = text; }
    // Sent once, on the next connection, before the subscription answer.
    void sendBeforeAnswer(const QString &frame) { m_beforeAnswer = frame; }
    // The uuid the next subscription answer names.
    void setNewestUuid(const QUuid &uuid) { m_newest = uuid; }
    QUuid newestUuid() const { return m_newest; }

    // An event frame to the subscribed clients of the user; "uuid", "TS" and
    // "U" are filled in when missing. Returns the event's uuid.
    QUuid push(const QString &user, QJsonObject event);
    QUuid pushPath(const QString &user, const QString &subtype, const QJsonObject &data,
        const QString &actor = QString());
    // count NEW_UPLOAD frames for /<user>/Harvo/Sync/burst/<n>.bin.
    void pushBurst(const QString &user, int count);
    void sendText(const QString &frame);
    void sendBinary(const QByteArray &frame);
    // Closes every client's socket with the close code.
    void closeAll(int code = 1000);

    int connectionCount() const { return m_connections; }
    int subscriptionCount() const { return m_subscriptions; }
    int pingCount() const { return m_pings; }
    // Text frames the clients sent, in order.
    QStringList received() const { return m_received; }
    // Why the endpoint refused something, in order.
    QStringList refusals() const { return m_refusals; }
    // The URL paths clients connected to.
    QStringList paths() const { return m_paths; }

signals:
    void subscribed(const QString &user);
    void pingReceived();
    void clientGone();

private:
    struct Client
    {
        QString user;
        bool authorized = false;
        bool subscribed = false;
    };

    void accept(QWebSocket *socket);
    void textReceived(QWebSocket *socket, const QString &text);
    void answer(QWebSocket *socket, Client &client, const QJsonObject &subscribe);
    void relay(const FakeHfsModel::Change &change);
    bool accepts(const QString &user, const QString &token) const;
    static void send(QWebSocket *socket, const QJsonObject &frame);

    QHash<QWebSocket *, Client> m_clients;
    QHash<QString, QString> m_tokens;
    std::shared_ptr<FakeHfsModel> m_model;
    int m_observer = 0;
    QString m_actorDevice;
    Answer m_answer = Answer::Subscribe;
    bool m_pongs = true;
    QString m_pongText = QStringLiteral("{\"PONG\":\"ok\"}");
    QString m_beforeAnswer;
    QUuid m_newest;
    int m_connections = 0;
    int m_subscriptions = 0;
    int m_pings = 0;
    QStringList m_received;
    QStringList m_refusals;
    QStringList m_paths;
};
