#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The messages between the main program and the shadow-copy service. Both
// programs compile these same texts; changing one breaks every installed
// pair.
namespace HVss::protocol {

inline constexpr char greeting[] = "HARVO_VSS_HELLO_ARE_YOU_THERE";
inline constexpr char greetingAnswer[] = "HARVO_VSS_HELLO_YES_I_AM_LISTENING";
inline constexpr char workToken[] = "HARVO_VSS_WORK_REQUEST_FILES";
static_assert(sizeof(greeting) - 1 == 29);
static_assert(sizeof(greetingAnswer) - 1 == 34);
static_assert(sizeof(workToken) - 1 == 28);

// The client's socket identity: ten characters and their terminating zero.
inline const QByteArray clientIdentity()
{
    return QByteArray("DHMAQQ ZHZ", 11);
}

// The identity of one client socket: the one above and eight random bytes.
// The service answers by identity, so a reply to an attempt the client gave
// up on must never reach the socket of the next attempt.
QByteArray socketIdentity();

inline constexpr int firstPort = 44566;
inline constexpr int portCount = 20;
inline constexpr int portBound = firstPort + portCount; // one past the last

inline QString endpoint(int port)
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(port);
}

// The service's private folder, which holds its log and its pid file, and
// the log itself, which the main program keeps small.
QString serviceFolder();
QString serviceLogPath();

// The state a request ends in, and the result name the service answers.
enum RequestState : qint32 {
    InitialState = 0,
    Success = 1,
    PartialSuccess = 2,
    Fail = 3,
    VssFail = 4,
    NoFilesToCopy = 5,
    InvalidCopyLocation = 6,
};

QString resultName(qint32 state);
// The state a result name stands for; -1 for "MSG_UNKNOWN_ERROR" and any
// text that is no result name.
qint32 stateOfResultName(const QString &name);

// The second frame of a work request: token?folder?file?...?file?NUL.
QByteArray workBody(const QString &folder, const QStringList &files);

} // namespace HVss::protocol
