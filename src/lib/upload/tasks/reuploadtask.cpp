/*
 * Looks a list of checksums up in the scan and sync databases, hands the hits to a callback and
 * posts the statistics to the service. The lookups block the calling thread; the report then goes
 * on through callbacks, first for the token and then for the reply, with a timer running beside
 * them. Each of these ways ends in finish(), which sets m_done and gives the finished callback its
 * one call. The callbacks hold a weak pointer to m_alive, so they do nothing once the task is
 * gone.
 */
#include "tasks/reuploadtask.h"

#include "hnetworkaccessmanager.h"
#include "internaltaskhost.h"
#include "logger.h"
#include "tasks/scandb.h"
#include "tasks/syncdb.h"
#include "timeutils.h"
#include "tokensource.h"

#include <QAtomicInt>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QThread>
#include <QTimer>

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("RUPT"));
    return l;
}

QAtomicInt pauseMs(50);
QAtomicInt reportTimeoutMs(60000); // as the service's other requests
QAtomicInt checksBegun(0);

} // namespace

void reuploadtask::set_pause_ms(int ms)
{
    // The value is later cast to an unsigned type for the sleep, where a negative one would become
    // a very long pause.
    pauseMs.storeRelaxed(qMax(0, ms));
}

void reuploadtask::set_report_timeout_ms(int ms)
{
    reportTimeoutMs.storeRelaxed(qMax(1, ms));
}

int reuploadtask::checks_begun()
{
    return checksBegun.loadAcquire();
}

reuploadtask::reuploadtask(const QString &scanDatabase, const QString &syncDatabase)
    : m_alive(std::make_shared<bool>(true))
{
    type = 1;
    databases << std::make_shared<scandb>(scanDatabase) << std::make_shared<syncdb>(syncDatabase);
}

reuploadtask::~reuploadtask()
{
    *m_alive = false;
}

void reuploadtask::start()
{
    if (started)
        return;
    // Set before the callback runs, so a start() from inside it does nothing.
    started = true;
    if (on_start)
        on_start();
}

void reuploadtask::set_error(const Error &e)
{
    error = e;
}

QByteArray reuploadtask::statsBody(int found, int lookedFor, qint64 durationMs)
{
    QJsonObject stats;
    stats.insert(QStringLiteral("found"), found);
    stats.insert(QStringLiteral("looked_for"), lookedFor);
    stats.insert(QStringLiteral("duration_ms"), double(durationMs));
    return "stats=" + QJsonDocument(stats).toJson(QJsonDocument::Indented);
}

void reuploadtask::finish()
{
    m_done = true;
    std::function<void(Error)> done = [](Error) {};
    // The callback is exchanged for an empty one before it is called, so a second finish(), even
    // from inside it, reports nothing more.
    std::swap(done, finished);
    if (done)
        done(error);
}

void reuploadtask::check(const std::vector<QString> &list)
{
    log().trace(QStringLiteral("checking %1 checksums").arg(list.size()));
    m_checksums = list;
    const qint64 begun = currentTimeMs();
    // With nothing to look up, the task ends here: no database is opened, checked is not called
    // and no report is sent.
    if (m_checksums.empty()) {
        finish();
        return;
    }
    checksBegun.fetchAndAddOrdered(1);
    const Error opened = open_databases();
    if (opened.code() != Error::NoError)
        log().debug(QStringLiteral("%1; looking up what can be read").arg(opened.message()));
    int found = 0;
    for (const QString &checksum : m_checksums) {
        for (const auto &database : qAsConst(databases)) {
            const QPair<QString, QString> hit = database->lookup_checksum(checksum);
            if (!hit.first.isEmpty()) {
                ++found;
                m_results.append({ checksum, hit.first, hit.second });
                // The first database with a hit wins, scan before sync, so a checksum counts once
                // in found even when both hold it.
                break;
            }
        }
        // The pause follows each checksum, found or not: at 50 ms, a list of 100 takes at least 5
        // seconds. Cancelling is noticed only after the pause, and the results so far are still
        // handed over and reported.
        QThread::msleep(ulong(pauseMs.loadRelaxed()));
        if (cancelled && cancelled())
            break;
    }
    for (const auto &database : qAsConst(databases))
        database->close();
    if (checked)
        checked(m_results);
    report(found, int(m_checksums.size()), currentTimeMs() - begun);
}

void reuploadtask::report(int found, int lookedFor, qint64 durationMs)
{
    log().debug(QStringLiteral("found %1/%2 checksums in %3ms").arg(found).arg(lookedFor).arg(durationMs));
    m_network = std::make_shared<HNetworkAccessManager>();
    m_store = std::shared_ptr<Hftp::TokenSource>(Hftp::make_token_source().release());
    std::weak_ptr<bool> alive = m_alive;
    const QByteArray body = statsBody(found, lookedFor, durationMs);
    // Context of the timer: it is destroyed with the task, and Qt then drops the pending timeout.
    m_deadline = std::make_unique<QObject>();
    QTimer::singleShot(reportTimeoutMs.loadRelaxed(), m_deadline.get(), [this, alive] {
        if (!alive.lock() || m_done)
            return;
        log().warn(QStringLiteral("Task report timed out"));
        // Aborting makes the reply emit finished, and its handler calls finish(). While the token
        // is still awaited there is no reply, so the task is finished directly, and m_done stops
        // the token callback if it comes later.
        if (m_reply)
            m_reply->abort(); // its end finishes the task
        else
            finish();
    });
    m_store->get([this, alive, body](const QString &token, const Error &tokenError) {
        if (!alive.lock() || m_done)
            return;
        if (token.isEmpty()) {
            log().trace(QStringLiteral("Unable to get token for task report: %1").arg(tokenError.message()));
            // A report that cannot be sent is only logged; finish() passes on error as it stands,
            // so the task does not fail for it.
            finish();
            return;
        }
        QUrl url;
        const Error placed = Hftp::internaltaskhost::url(
            QStringLiteral("/opin/tasks/%1/UPLOAD_CHECKSUMS/storeTaskStats"), { m_store->username() }, &url);
        if (placed.code() != Error::NoError) {
            log().trace(QStringLiteral("Unable to place task report: %1").arg(placed.message()));
            finish();
            return;
        }
        QNetworkRequest request(url);
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        log().trace(QStringLiteral("posting reupload stats: %1").arg(url.toString()));
        QNetworkReply *reply = m_network->post(request, body);
        m_reply = reply;
        QObject::connect(reply, &QNetworkReply::finished, reply, [this, alive, reply, url] {
            // Comes before the check on the task, so the reply is freed even when the task is
            // gone.
            reply->deleteLater();
            if (!alive.lock())
                return;
            log().trace(QStringLiteral("posted reupload stats: %1 %2")
                            .arg(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt())
                            .arg(url.toString()));
            // An HTTP failure ends the task in the same way as a success; the status goes only to
            // the log.
            finish();
        });
    });
}
