/*
 * Fetches the update manifest of one channel path and turns it into a record whose entry URLs are
 * resolved against the download host. start() encodes the path and sends a GET without a token;
 * parseData() then fills the record, the raw body and the signature. The host is one process-wide
 * setting behind a mutex. Both steps look it up anew, so a change between them makes the entries
 * be judged against the new host.
 */
#include "checkupdatetask.h"

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "clientcontext.h"
#include "logger.h"
#include "replyxml.h"
#include "taskpaths.h"
#include "updateurl.h"
#include "whitelabel.h"

#include <QMutex>
#include <QXmlStreamReader>

namespace Hftp {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &logger = hlog::logger(QStringLiteral("CUT"));
    return logger;
}

struct BaseUrl
{
    QMutex mutex;
    QString url;
    bool set = false;
};

BaseUrl &configured()
{
    static BaseUrl base;
    return base;
}

QString withoutTrailingSlash(QString url)
{
    // "host//" becomes "host"; a slash left over would double up in front of "/update/".
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

// The path stays below "/update/": no empty, "." or ".." segments; the rest is percent-encoded.
bool encodePath(const QString &path, QString *encoded)
{
    if (path.isEmpty())
        return false;
    // "beta 1/win" passes and becomes "beta%201/win", its slash kept, while "a//b" is refused for
    // the empty segment in the middle.
    const QStringList segments = path.split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        if (!taskpaths::isSafeSegment(segment))
            return false;
    }
    *encoded = QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    return true;
}

} // namespace

const char *const CheckUpdateTask::SignatureHeader = "x-update-signature";

CheckUpdateTask::CheckUpdateTask(
    const QString &path, const QByteArray &userAgent, HNetworkAccessManager *access, QObject *parent)
    : NetworkRequest(ServerPath(), access, parent, 0, nullptr)
    , m_path(path)
    , m_userAgent(userAgent)
{
}

void CheckUpdateTask::setBaseUrl(const QString &url)
{
    BaseUrl &base = configured();
    QMutexLocker lock(&base.mutex);
    base.url = withoutTrailingSlash(url);
    base.set = !url.isEmpty();
}

QString CheckUpdateTask::baseUrl()
{
    {
        BaseUrl &base = configured();
        QMutexLocker lock(&base.mutex);
        // The copy is taken under the lock; the brand's host is looked up only after the lock is
        // released.
        if (base.set)
            return base.url;
    }
    return withoutTrailingSlash(
        clientcontext::hostUrl(WhiteLabel::instance()->host(QStringLiteral("update"))));
}

QString CheckUpdateTask::description() const
{
    return QStringLiteral("CheckUpdateTask");
}

bool CheckUpdateTask::retry()
{
    return false;
}

Error CheckUpdateTask::start()
{
    QString encoded;
    if (!encodePath(m_path, &encoded)) {
        setError(Error(Error::InvalidRequest, QStringLiteral("Invalid update channel path")));
        return lastError();
    }
    // Both values go in with one arg() call, since with chained calls a "%20" in the first could
    // be taken for a place marker.
    const QUrl url(QStringLiteral("%1/update/%2").arg(baseUrl(), encoded), QUrl::TolerantMode);
    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", m_userAgent);
    return getWithoutToken(request);
}

void CheckUpdateTask::parseData(QByteArray data)
{
    // Refusal comes before any member is written, so the record, body and signature stay as they
    // were.
    if (data.trimmed().isEmpty() || !replyxml::isWellFormed(data, xml::kMaxRecordBody)) {
        // An installer must never be chosen from a half-read manifest.
        setError(Error(Error::XmlError, QStringLiteral("Unreadable update manifest")));
        return;
    }
    Hftp::xml::GuardedXmlReader reader(data, Hftp::xml::kMaxRecordBody);
    m_result = readChannel(reader);
    m_body = data;
    if (QNetworkReply *reply = currentReply())
        m_signature = reply->rawHeader(SignatureHeader);
    const QString base = baseUrl();
    for (ChannelEntry *entry :
        { &m_result.pcBin, &m_result.pcScript, &m_result.macBin, &m_result.macScript }) {
        const QString given = entry->url;
        entry->url = resolveEntryUrl(base, given);
        if (entry->url.isEmpty() && !given.isEmpty())
            log().warn(QStringLiteral("Update manifest entry %1 refused: not a path on the download host")
                           .arg(entry->name.left(128)));
    }
    // Overrides whatever the manifest gave for force. Header values are held lower-cased, so
    // "True" matches too; a missing header means false.
    m_result.force = replyHeaders().value(QStringLiteral("x-forceupdate")) == QLatin1String("true");
}

} // namespace Hftp
