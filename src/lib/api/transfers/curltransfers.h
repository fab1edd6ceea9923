#pragma once

#include "curltransfer.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>
#include <thread>
#include <vector>

namespace Hftp {

// The process-wide thread that runs the bulk transfers on one curl multi
// handle. Owners submit a CurlTransfer and hear of it through its notify
// callback (which they post to their own thread); cancel and resume wake the
// loop at once. Every session is checked against the program's trusted
// certificates with host-name checking, and by our own chain check too.
//
//   idle (no thread) --first submit--> running --shutdown()--> stopped
//   stopped: submit ends the transfer at once as cancelled; the running ones
//            were ended as cancelled by shutdown
class CurlTransfers
{
public:
    static CurlTransfers &instance();
    // Ends every transfer and joins the thread; later submits are refused.
    static void shutdown();

    void submit(const std::shared_ptr<CurlTransfer> &transfer);
    void cancel(const std::shared_ptr<CurlTransfer> &transfer);
    void resume(const std::shared_ptr<CurlTransfer> &transfer);

    // The request part of a transfer from a Qt request: address, headers
    // (all but Content-Length, which curl sets from the body) and the
    // program's proxy for that address.
    static void describe(CurlTransfer &transfer, const QNetworkRequest &request);

    // The access layer's error for a curl result, so both paths map alike.
    static QNetworkReply::NetworkError networkError(int curlCode, bool cancelled);

    CurlTransfers(const CurlTransfers &) = delete;
    CurlTransfers &operator=(const CurlTransfers &) = delete;

private:
    struct Private;

    CurlTransfers();
    ~CurlTransfers();
    void stop();
    void run();
    void wake();

    std::unique_ptr<Private> d;
};

} // namespace Hftp
