/*
 * Runs the test's side of the conversation: it listens on a loopback port, takes the connection of
 * the started program and sorts incoming lines into opened addresses and replies. command()
 * numbers each request and spins the event loop until the reply with that number is there; the
 * shorthands below build on it. addTo() has to come before the program starts, and connected()
 * before the first command, because without a socket command() returns an empty object at once.
 */
#pragma once

// The test's end of the wizard driver (tests/support/wizarddriver): listen,
// hand environment() to the program's environment, then send commands.
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

class WizardDriverClient : public QObject
{
public:
    WizardDriverClient()
    {
        // Port 0 lets the system pick a free one; addTo() passes on the number actually given.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // A program started again connects anew and takes the place of the former socket. Half
            // a line left from the old one must not mix with the new stream, so the buffer is
            // emptied.
            m_socket = m_server.nextPendingConnection();
            m_buffer.clear();
            connect(m_socket, &QTcpSocket::readyRead, this, [this, s = m_socket] {
                // Late data of a replaced socket is ignored.
                if (s != m_socket)
                    return;
                m_buffer += s->readAll();
                int end;
                while ((end = m_buffer.indexOf('\n')) >= 0) {
                    const QJsonObject o = QJsonDocument::fromJson(m_buffer.left(end)).object();
                    m_buffer.remove(0, end + 1);
                    if (o.value(QLatin1String("event")) == QLatin1String("open"))
                        opened.append(o.value(QLatin1String("url")).toString());
                    else
                        m_replies.append(o);
                }
            });
            ++connections;
        });
    }

    // Adds what loads the driver into the sign-in program.
    void addTo(QProcessEnvironment *env) const
    {
        env->insert(QStringLiteral("QT_PLUGIN_PATH"), QStringLiteral(HARVO_WIZARD_DRIVER_PLUGIN_PATH));
        env->insert(QStringLiteral("QT_QPA_GENERIC_PLUGINS"),
            QStringLiteral("harvowizarddriver:port=%1").arg(m_server.serverPort()));
    }

    bool connected(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([this] { return m_socket != nullptr; }, timeoutMs);
    }

    // The reply to one command; an empty object when none came in time.
    QJsonObject command(QJsonObject cmd, int timeoutMs = 10000)
    {
        if (!m_socket)
            return {};
        // Numbers are not reused, so a late reply to a command that timed out cannot be taken for
        // a later one's.
        const int id = ++m_serial;
        cmd.insert(QStringLiteral("id"), id);
        m_socket->write(QJsonDocument(cmd).toJson(QJsonDocument::Compact) + '\n');
        QJsonObject found;
        (void)QTest::qWaitFor(
            [&] {
                for (int i = 0; i < m_replies.size(); ++i) {
                    if (m_replies.at(i).value(QLatin1String("id")).toInt() == id) {
                        found = m_replies.takeAt(i);
                        return true;
                    }
                }
                // A lost connection ends the wait early with found still empty, as after "abort",
                // which sends no reply.
                return m_socket == nullptr || m_socket->state() != QAbstractSocket::ConnectedState;
            },
            timeoutMs);
        return found;
    }

    bool ok(const QJsonObject &cmd) { return command(cmd).value(QLatin1String("ok")).toBool(); }
    bool click(const QString &name) { return ok({ { "cmd", "click" }, { "name", name } }); }
    bool setText(const QString &name, const QString &text)
    {
        return ok({ { "cmd", "settext" }, { "name", name }, { "text", text } });
    }
    QString text(const QString &name)
    {
        return command({ { "cmd", "text" }, { "name", name } }).value(QLatin1String("text")).toString();
    }
    // -1 stands for no reply as well as for no page stack.
    int page() { return command({ { "cmd", "page" } }).value(QLatin1String("page")).toInt(-1); }
    bool waitForPage(int page, int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return this->page() == page; }, timeoutMs);
    }
    // Clicks once the button is shown (some appear after a delay).
    bool clickWhenShown(const QString &name, int timeoutMs = 30000)
    {
        // Each round sends a new click command; refused ones press nothing, and the first accepted
        // one ends the loop.
        return QTest::qWaitFor([&] { return click(name); }, timeoutMs);
    }
    bool grab(const QString &path) { return ok({ { "cmd", "grab" }, { "path", path } }); }

    // Kept across connections, in order of arrival; filled only while the event loop runs.
    QStringList opened;
    int connections = 0;

private:
    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    QByteArray m_buffer;
    QList<QJsonObject> m_replies;
    int m_serial = 0;
};
