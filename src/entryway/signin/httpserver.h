#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QTcpServer;
class QTcpSocket;

namespace hauth {

// The loopback end of a browser sign-in: the provider redirects the browser
// to http://localhost:<port><path>?code=..&state=.. and this server answers
// it with a page. It takes one callback per expected state: the request must
// name the callback path, carry that state and a loopback Host; then the
// listener closes until the next sign-in resumes it. Heads are bounded and
// idle connections dropped, so no local peer can hold the wizard's memory.
//
//   Idle --start--> Listening --callback with the expected state--> Closed
//   Closed --resume--> Listening (the same port when it is still free)
//   Listening --bad head / wrong state / other path--> Listening
class httpserver : public QObject
{
    Q_OBJECT

public:
    static constexpr int MaxHeadBytes = 8192;
    static constexpr int MaxClients = 16;

    explicit httpserver(QObject *parent = nullptr);
    ~httpserver() override;

    // Listens on 127.0.0.1 at a port the system picks; false when called
    // before (whatever its outcome) or when listening fails.
    bool start(const QString &path);
    bool resume();
    bool is_listening() const;
    // The state the next callback must carry; an empty one accepts none.
    void expect(const QString &state);
    void set_page(const QByteArray &page) { m_page = page; }
    int port() const { return m_port; }
    QString path() const { return m_path; }
    void set_idle_timeout(int ms) { m_idleMs = ms; }

signals:
    // An accepted callback: the method is always "GET", params the decoded
    // query items (a repeated name keeps its last value).
    void request(QString method, QString path, QVariantMap params);

private:
    struct Head;

    void serve();
    void read_client(QTcpSocket *socket);
    void answer_head(QTcpSocket *socket, const QByteArray &head);
    bool parse(const QByteArray &head, Head *out, QString *why) const;
    void reply(QTcpSocket *socket, const QByteArray &status, const QByteArray &body);
    QByteArray default_page(const QString &text) const;
    void close_listener();

    QString m_path;
    QString m_expected;
    QByteArray m_page;
    int m_port = -1;
    int m_idleMs = 10000;
    bool m_started = false;
    QTcpServer *m_server = nullptr;
    QHash<QTcpSocket *, QByteArray> m_clients;
};

// The page the browser shows once the sign-in reached this program.
QByteArray login_success_page();

} // namespace hauth
