/*
 * Drives the client from a test over a loopback TCP connection that the client side opens. The
 * port travels in the client's environment, so addTo or addWindowed has to fill that environment
 * before the client starts, and connected() has to succeed before a command can get an answer.
 * Each command is one line of compact JSON with an id, and its reply is found by that id. Waiting
 * runs the event loop, which is what lets the socket's signals fill the list of replies.
 */
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The test's end of the restore driver (tests/support/restoredriver).
class RestoreDriverClient : public QObject
{
public:
    RestoreDriverClient()
    {
        // Port 0 lets the system pick a free port, which addTo reads back from the server.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            m_socket = m_server.nextPendingConnection();
            connect(m_socket, &QTcpSocket::readyRead, this, [this] {
                m_buffer += m_socket->readAll();
                int end;
                // A read can end inside a line: after {"id":1}\n{"i the first reply is stored and
                // {"i waits for more bytes.
                while ((end = m_buffer.indexOf('\n')) >= 0) {
                    m_replies.append(QJsonDocument::fromJson(m_buffer.left(end)).object());
                    m_buffer.remove(0, end + 1);
                }
            });
        });
    }

    void addTo(QProcessEnvironment *env) const
    {
        env->insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(HARVO_RESTORE_DRIVER_PLUGIN_PATH));
        env->insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
            QStringLiteral("harvorestoredriver:port=%1").arg(m_server.serverPort()));
    }

    // addTo, and a client that opens its main window on a real X server
    // when there is one (xvfb-run), with Qt's own folder dialog.
    void addWindowed(QProcessEnvironment *env) const
    {
        addTo(env);
        if (!qEnvironmentVariableIsEmpty("DISPLAY"))
            env->insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // Qt picks a platform theme from these, and a theme can bring a native folder dialog.
        env->remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        env->remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env->remove(QStringLiteral("DESKTOP_SESSION"));
        env->insert(QStringLiteral("HARVO_OPEN_WINDOW"), QStringLiteral("1"));
    }

    bool connected(int timeoutMs)
    {
        return QTest::qWaitFor([this] { return m_socket != nullptr; }, timeoutMs);
    }

    // Gives an empty object when not connected, on a disconnect or after 10 s, so ok() is then
    // false.
    QJsonObject command(QJsonObject cmd)
    {
        if (!m_socket)
            return {};
        const int id = ++m_serial;
        cmd.insert(QStringLiteral("id"), id);
        m_socket->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                // A late reply to a timed-out command keeps its old id and is never taken for this
                // one. Ids start at 1, as a reply without an id reads as 0.
                for (int i = 0; i < m_replies.size(); ++i) {
                    if (m_replies.at(i).value(QLatin1String("id")).toInt() == id) {
                        found = m_replies.takeAt(i);
                        return true;
                    }
                }
                return m_socket->state() != QAbstractSocket::ConnectedState;
            },
            10000);
        return found;
    }

    bool ok(const QJsonObject &cmd) { return command(cmd).value(QLatin1String("ok")).toBool(); }
    // Retries a command until the widget it needs is there.
    bool okWithin(const QJsonObject &cmd, int timeoutMs)
    {
        // Each try is a new command that may itself wait 10 s, so the whole can outlast timeoutMs.
        return QTest::qWaitFor([&] { return ok(cmd); }, timeoutMs);
    }
    QJsonObject state() { return command({ { "cmd", "state" } }); }
    QStringList rows()
    {
        QStringList names;
        for (const QJsonValue &v : state().value(QLatin1String("rows")).toArray())
            names << v.toString();
        return names;
    }
    QJsonObject wizard() { return command({ { "cmd", "wstate" } }); }
    // Double-clicks a row once it is listed.
    bool open(const QString &name) { return okWithin({ { "cmd", "open" }, { "name", name } }, 30000); }

private:
    QTcpServer m_server;
    // Owned by m_server; never reset, so connected() stays true after a disconnect.
    QTcpSocket *m_socket = nullptr;
    QByteArray m_buffer;
    QList<QJsonObject> m_replies;
    int m_serial = 0;
};
