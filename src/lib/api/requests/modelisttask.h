#pragma once

#include "modelistparser.h"
#include "networkrequest.h"

#include <memory>

namespace Hftp {

// Lists one folder of a backup folder ("mode=list") and checks the listing
// against the totals the service announces in its reply headers, so that a
// cut-off listing is never taken for the truth.
//
//   created --start()--> waiting for token --> sent --reply--> read, counts
//                                                     checked --> finished
class ModeListTask : public NetworkRequest
{
    Q_OBJECT

public:
    ModeListTask(const QString &folderPath, const ServerPath &target, HNetworkAccessManager *access,
        QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    std::shared_ptr<ModeListResult> result() const { return m_parser.result(); }
    const QString &folderPath() const { return m_folderPath; }

protected:
    void afterReply() override;
    void parseData(QByteArray data) override;

private:
    QString m_folderPath;
    ModeListParser m_parser;
};

} // namespace Hftp
