#pragma once

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "internaltaskrequest.h"

#include <QStringList>
#include <QXmlStreamReader>
#include <vector>

namespace Hftp {

// Asks the internal task host which maintenance tasks wait for this account.
// Not retried; a malformed list ends with XmlError and keeps what was read.
class GetMaintananceTaskTask : public InternalTaskRequest
{
    Q_OBJECT

public:
    enum TaskCode { UploadChecksums = 0, DeviceCheck = 1 };

    explicit GetMaintananceTaskTask(HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    // "UPLOAD_CHECKSUMS" and "DEVICE_CHECK", in reply order.
    QStringList tasks() const;
    const std::vector<int> &taskCodes() const { return m_tasks; }

protected:
    void parseData(QByteArray data) override;

private:
    std::vector<int> m_tasks;
    Hftp::xml::GuardedXmlReader m_reader { Hftp::xml::kMaxListingBody };
};

} // namespace Hftp
