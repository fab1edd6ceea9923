#pragma once

#include "networkrequest.h"

// One page of a search of the account's stored files: an authorised GET of
// "/hfs/<user>" with the query items search, first, max and asc, in that
// order and each fully percent-encoded.
class SearchTask : public Hftp::NetworkRequest
{
    Q_OBJECT

public:
    SearchTask(const QString &userName, const QString &searchText, int first, int max,
        HNetworkAccessManager *access, QObject *parent = nullptr);

    QString description() const override;
    Error start() override;
    QByteArray data() const override { return m_body; }
    // The URL the task asks for; empty when the user name cannot form one.
    QUrl url() const;

protected:
    void parseData(QByteArray data) override { m_body = data; }

private:
    QString m_user;
    QString m_text;
    int m_first;
    int m_max;
    QByteArray m_body;
};
