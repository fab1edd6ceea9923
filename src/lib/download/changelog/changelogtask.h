#pragma once

#include "networkrequest.h"

#include <functional>

namespace HDownload {

// The streamed change-log GET of one folder ("mode=changelog"), sent through
// the program's own access object to the configured service, so the token
// never goes to a host a caller made up. Chunks arrive through streamed().
class ChangeLogTask : public Hftp::NetworkRequest
{
    Q_OBJECT

public:
    using Decorator = std::function<void(QNetworkRequest &)>;

    ChangeLogTask(
        const QString &folder, HNetworkAccessManager *access, Decorator decorator, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    QString folder() const { return m_folder; }

protected:
    void parseData(QByteArray data) override;
    void addData(QByteArray data) override;

private:
    QString m_folder;
    Decorator m_decorator;
};

} // namespace HDownload
