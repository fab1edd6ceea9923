#pragma once

#include <QByteArray>

class QNetworkReply;

namespace hauth {

// Every sign-in reply (discovery, token, account records) is a small JSON or
// XML document; 1 MiB is far more than any holds.
constexpr qint64 MaxSignInReplyBytes = 1 << 20;

// Aborts the reply as soon as it announces or has received more than max
// bytes, instead of buffering all of it; it then finishes with
// OperationCanceledError and reply_cut_off answers true.
void cap_reply(QNetworkReply *reply, qint64 max = MaxSignInReplyBytes);
bool reply_cut_off(const QNetworkReply *reply);
// The body of a finished reply; nothing of one that was cut off, even where
// all of it had arrived before the cut.
QByteArray read_capped(QNetworkReply *reply);

} // namespace hauth
