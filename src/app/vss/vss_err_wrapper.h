#pragma once

#include "error.h"
#include "vss/copyrequest.h"

#include <QMultiHash>
#include <QMutex>
#include <QObject>

#include <functional>
#include <memory>

namespace HVss {
class Client;
}

// Between the shadow-copy error handler and the shadow-copy client: asks for
// a copy of a locked file for an upload and calls back with the copy, or
// with the reason there is none. Uploads of a file whose copy is already on
// its way wait for that copy.
class vss_err_wrapper : public QObject
{
    Q_OBJECT
public:
    // (upload id, path of the copy, error)
    using completion = std::function<void(int, const QString &, const Error &)>;

    // Without a client the wrapper makes its own.
    explicit vss_err_wrapper(
        completion done, std::shared_ptr<HVss::Client> client = {}, QObject *parent = nullptr);
    ~vss_err_wrapper() override;

    // Set once, before the first request.
    void set_completion(completion done) { m_done = std::move(done); }

    // From any thread. A refusal calls back at once, in this call.
    void request(const QString &path, int id);

    const std::shared_ptr<HVss::Client> &client() const { return m_client; }

public slots:
    void finished_request(std::shared_ptr<HVss::CopyRequest> req);

private:
    completion m_done;
    std::shared_ptr<HVss::Client> m_client;
    QMutex m_mutex;
    QMultiHash<QString, int> m_pending; // file path to the uploads waiting for its copy
};
