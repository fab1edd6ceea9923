#pragma once

#include <QByteArray>
#include <QHash>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

// Process-wide settings of every service request, written once at start-up
// before the first task and only read afterwards.
namespace Hftp {

// group -> key -> base URL (no trailing "/").
typedef QHash<QString, QHash<QString, QString>> ServerRoots;

void set_server_roots(const ServerRoots &roots);
inline void set_roots(const ServerRoots &roots)
{
    set_server_roots(roots);
}
ServerRoots server_roots();

void set_user_agent(const QByteArray &userAgent);
QByteArray user_agent_bytes();
QString user_agent();

void set_device_name(const QByteArray &utf8Name);
QByteArray device_name();

// The base URL for a request's query items: "default"/"default" unless an
// item's key names a group (see the .cpp for the exact walk).
QString baseUrlFor(const QHash<QString, QString> &query);

// Relative paths are percent-encoded and placed on the base URL that the
// query selects, below "/hfs" when hfsPrefix is set. Absolute http(s) URLs
// keep their host and path. In both cases the query is replaced by the
// items, each key and value fully percent-encoded.
QUrl buildUrl(const QString &path, const QHash<QString, QString> &query, bool hfsPrefix);
// The same with a relative path taken in its Unicode form as given: for a
// path the service listed, which it holds as it was written, composed or not.
QUrl buildUrlAsNamed(const QString &path, const QHash<QString, QString> &query, bool hfsPrefix);

// The URL argument of a GET, POST or stream task as buildUrl takes it:
// absolute http(s) URLs and paths starting with "/" as they are, any other
// text as a path below "/".
QString taskPath(const QString &url);

// Percent-encoding of a query or form value: everything but the unreserved
// characters, "/" and ":" is encoded, so "&", "=", "+", "%" keep their text.
QByteArray encodeFormValue(const QString &value);
// key=value pairs joined by "&", each side encoded as above.
QByteArray encodeForm(const QHash<QString, QString> &fields);

// Whether the sign-in token may go with a request to url: only to a host of
// the server-root table, over https, or plain http to a loopback host.
bool isServiceUrl(const QUrl &url);
// Plain http is accepted only for these.
bool isLoopbackHost(const QString &host);
// Whether a request may go to url at all: https, or plain http to a loopback host.
bool isPermittedScheme(const QUrl &url);

bool shouldLogRequest(const QNetworkRequest &request);
bool shouldLogUrl(const QUrl &url);
// The URL for logs and error texts: without its query when that carries a key.
QString logUrl(const QUrl &url);
// text with every spelling of url replaced by logUrl(url).
QString redactUrl(const QString &text, const QUrl &url);

} // namespace Hftp
