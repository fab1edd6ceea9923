#pragma once

#include "error.h"
#include "hftpfile.h"
#include "hftptypes.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <functional>
#include <memory>

namespace Hftp {

class cancellable;
class worker;

// The answer of a GET of one file's metadata: the file, or an empty one with the error.
using FileGotMetadataFunc = std::function<void(Hftp::File file, Error error)>;

// The caller-side handle of the API worker: each call gets an id, its
// callback waits here, and the worker's answer runs it in the stub's thread.
// Callbacks of an aborted call, or of a destroyed stub, never run.
class stub : public QObject, public std::enable_shared_from_this<stub>
{
    Q_OBJECT

public:
    // Called per chunk with last = false (answer false to stop), then once with last = true.
    using StreamCallback = std::function<bool(QByteArray chunk, bool last, Error error)>;
    using PostCallback = std::function<void(QByteArray data, Error error)>;
    using GetCallback = std::function<void(QByteArray data, Error error)>;
    using FileGotMetadataFunc = Hftp::FileGotMetadataFunc;

    // A null worker answers every call with NotSetup.
    explicit stub(std::shared_ptr<worker> w);
    ~stub() override;

    std::shared_ptr<cancellable> get_and_process(
        const QString &uri, GetCallback callback, const QStringHash &params = QStringHash());
    std::shared_ptr<cancellable> stream_and_process(
        const QString &uri, StreamCallback callback, const QStringHash &params = QStringHash());
    std::shared_ptr<cancellable> post_and_process(
        const QString &uri, PostCallback callback, const QStringHash &params = QStringHash());
    // For a path the service listed: sent as it was written, not composed.
    std::shared_ptr<cancellable> post_as_named_and_process(
        const QString &uri, PostCallback callback, const QStringHash &params = QStringHash());
    std::shared_ptr<cancellable> post_and_process_data(const QString &uri, const QByteArray &data,
        const QByteArray &contentType, PostCallback callback, const QStringHash &params = QStringHash());
    // A GET whose reply is one file element; an empty file comes with an error.
    void get_and_process_with_callback(
        const QString &uri, FileGotMetadataFunc callback, const QStringHash &params = QStringHash());
    void abort(hftp_worker_id id);

    bool isPending(hftp_worker_id id) const;
    // Drops every waiting callback and leaves the worker's signals; the
    // deleter of make_stub calls it before the deferred deletion.
    void release();

signals:
    void client_disabled();

private slots:
    void finished(Hftp::hftp_worker_id id, QByteArray data, Error err);
    void stream(Hftp::hftp_worker_id id, QByteArray data);

private:
    hftp_worker_id nextId();
    std::shared_ptr<cancellable> handle(hftp_worker_id id);
    // Queues the call on the worker, or answers NotSetup when there is none.
    void dispatch(hftp_worker_id id, const std::function<void(worker *)> &invoke);
    // dispatch() of the worker's slot that takes (id, uri, params).
    using UriSlot = void (worker::*)(hftp_worker_id, QString, QStringHash);
    void dispatchUri(hftp_worker_id id, UriSlot slot, const QString &uri, const QStringHash &params);

    std::shared_ptr<worker> m_worker;
    QHash<hftp_worker_id, StreamCallback> m_stream;
    QHash<hftp_worker_id, PostCallback> m_post;
    QHash<hftp_worker_id, GetCallback> m_get;
};

} // namespace Hftp
