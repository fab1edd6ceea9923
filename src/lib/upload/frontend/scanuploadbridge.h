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
    // The remote path of a file as the root maps it, made without normalizing
    // again where the text shows it is in form C already; empty when the root
    // has to map it.
    QString remoteOf(const QString &local) const;

    hupl::uploadstub_ptr m_stub;
    hupl::root_ptr m_root;
    QPair<QString, QString> m_roots; // as requested, before the root trimmed them
    QString m_localBase; // the root's local folder in form C
    QString m_remoteBase; // its remote folder in form C
};
