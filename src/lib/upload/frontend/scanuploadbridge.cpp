#include "frontend/scanuploadbridge.h"

#include "records/root.h"

#include <QStringBuilder>

#include <cstring>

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
    if (!m_root || m_roots.first != request.localRoot || m_roots.second != request.remoteRoot) {
        m_root = hupl::root::create(request.localRoot, request.remoteRoot);
        m_roots = qMakePair(request.localRoot, request.remoteRoot);
        m_localBase = m_root->local.normalized(QString::NormalizationForm_C);
        m_remoteBase = m_root->remote.normalized(QString::NormalizationForm_C);
    }
    hupl::uploadstub::listed_file file;
    file.local = request.diskPath.isEmpty() ? request.path : request.diskPath;
    file.path = remoteOf(file.local);
    if (file.path.isEmpty())
        file.path = m_root->map(file.local).first.normalized(QString::NormalizationForm_C);
    file.bytes = request.size;
    file.created = qint64(request.created);
    file.modified = qint64(request.modified);
    file.tag = request.tag;
    file.row = request.fileId;
    file.parentRow = request.parentId;
    return m_stub->start_listed(std::move(file));
}

QString ScanUploadBridge::remoteOf(const QString &local) const
{
    // Most names are ASCII: below a root that is in form C the path then is
    // too, and the remote path is the remote root's form C and the rest.
    const int base = m_localBase.size();
    if (local.size() <= base || !local.startsWith(m_localBase) || local.at(base) != QLatin1Char('/'))
        return QString();
    // Four UTF-16 units at a time: this runs for every file a scan hands over.
    const ushort *c = local.utf16() + base;
    const ushort *end = local.utf16() + local.size();
    quint64 bits = 0;
    for (; end - c >= 4; c += 4) {
        quint64 four;
        std::memcpy(&four, c, sizeof four);
        bits |= four;
    }
    for (; c != end; ++c)
        bits |= *c;
    if (bits & Q_UINT64_C(0xff80ff80ff80ff80))
        return QString();
    return m_remoteBase % local.midRef(base);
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
