#pragma once

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "internaltaskrequest.h"

#include <QString>
#include <QXmlStreamReader>
#include <vector>

namespace Hftp {

// Fetches the checksums of the files the service wants uploaded again.
// Not retried; a malformed list ends with XmlError and keeps what was read.
class GetReuploadListTask : public InternalTaskRequest
{
    Q_OBJECT

public:
    explicit GetReuploadListTask(HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    std::vector<QString> checksums() const { return m_checksums; }

protected:
    void parseData(QByteArray data) override;

private:
    std::vector<QString> m_checksums;
    Hftp::xml::GuardedXmlReader m_reader { Hftp::xml::kMaxListingBody };
};

} // namespace Hftp
