#include "frontend/scanuploadbridge.h"

#include "records/root.h"
#include "records/uploaddata.h"

ScanUploadBridge::ScanUploadBridge()
    : m_stub(hupl::uploadstub::create())
{
    connect(m_stub.get(), &hupl::uploadstub::finished, this, &ScanUploadBridge::uploaded);
}

ScanUploadBridge::~ScanUploadBridge() = default;

std::unique_ptr<ScanUploader> ScanUploadBridge::make()
{
    return std::make_unique<ScanUploadBridge>();
}

qint32 ScanUploadBridge::start(const ScanUploadRequest &request)
{
    // A scan hands over one backup folder's files after another.
    if (!m_root || m_roots != qMakePair(request.localRoot, request.remoteRoot)) {
        m_root = hupl::root::create(request.localRoot, request.remoteRoot);
        m_roots = qMakePair(request.localRoot, request.remoteRoot);
    }
    const QString local = request.diskPath.isEmpty() ? request.path : request.diskPath;
    const auto data = hupl::uploaddata::from_listing(
        m_root, local, request.size, qint64(request.created), qint64(request.modified))
                          ->set_tag(request.tag)
                          ->set_metadata({ { QStringLiteral("id"), request.fileId },
                              { QStringLiteral("parent"), request.parentId } });
    return m_stub->start(data);
}

void ScanUploadBridge::abort(qint32 upload)
{
    m_stub->abort(upload);
}

void ScanUploadBridge::abortTag(int tag)
{
    m_stub->aborttag(tag);
}

void ScanUploadBridge::uploaded(const hupl::uploadrequest_ptr &req, const Error &error)
{
    ScanUploadResult result;
    result.upload = req->id;
    result.error = error;
    result.md5 = req->data->md5;
    result.size = req->data->bytes;
    result.created = uint(req->data->created);
    result.modified = uint(req->data->modified);
    emit finished(result);
}
