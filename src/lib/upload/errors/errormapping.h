#pragma once

#include "error.h"

#include <QByteArray>
#include <QNetworkReply>
#include <QString>

namespace hupl {

// How a failed allocate or data request ended.
struct failed_reply
{
    bool aborted = false; // by the user, not by the inactivity watch
    QNetworkReply::NetworkError network = QNetworkReply::NoError;
    QString networkText;
    bool tlsFailed = false; // a TLS error or the program's chain check ended it
    int status = 0;
    QByteArray body;
    QString step; // "allocate" or "data": which request failed
};

// The Error of a failed upload request: network failures first, then the
// HTTP status with the service's error body and its lock causes.
Error map_upload_error(const failed_reply &reply);

} // namespace hupl
