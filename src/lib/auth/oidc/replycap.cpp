/*
 * Limits a reply's size by aborting it mid-download, leaving a mark on the reply object itself
 * that the later readers check.
 */
#include "oidc/replycap.h"

#include <QNetworkReply>

namespace hauth {

namespace {

const char *const CutOffProperty = "harvo_reply_cut_off";

} // namespace

void cap_reply(QNetworkReply *reply, qint64 max)
{
    QObject::connect(
        reply, &QNetworkReply::downloadProgress, reply, [reply, max](qint64 received, qint64 total) {
            // An unknown size is announced as -1 and never exceeds max, so received alone decides
            // then; exactly max bytes still pass.
            if ((received > max || total > max) && !reply->property(CutOffProperty).toBool()) {
                // Set before abort(), which can emit finished() at once: its handlers must already
                // see the mark.
                reply->setProperty(CutOffProperty, true);
                reply->abort();
            }
        });
}

bool reply_cut_off(const QNetworkReply *reply)
{
    return reply && reply->property(CutOffProperty).toBool();
}

QByteArray read_capped(QNetworkReply *reply)
{
    if (reply_cut_off(reply) || !reply->isOpen())
        return {};
    return reply->readAll();
}

} // namespace hauth
