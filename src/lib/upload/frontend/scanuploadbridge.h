#pragma once

#include "frontend/uploadstub.h"
#include "records/root.h"
#include "scan/scanuploader.h"

#include <QPair>

#include <memory>

// The scan worker's uploader: a front end of the one uploader, made on the
// worker's thread, that labels each file with its backup folder and its
// rows in the scan database.
class ScanUploadBridge : public ScanUploader
{
    Q_OBJECT

public:
    ScanUploadBridge();
    ~ScanUploadBridge() override;

    // What the scan worker is given to make its uploader with.
    static std::unique_ptr<ScanUploader> make();

    qint32 start(const ScanUploadRequest &request) override;
    void abort(qint32 upload) override;
    void abortTag(int tag) override;

private:
    void uploaded(const hupl::uploadrequest_ptr &req, const Error &error);

    hupl::uploadstub_ptr m_stub;
    hupl::root_ptr m_root;
    QPair<QString, QString> m_roots; // as requested, before the root trimmed them
};
