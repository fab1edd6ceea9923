#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkRequest;

namespace hauth {

class identityobj;
class openidcconfig;
class registration;

// One OAuth token set and where it came from. Times are seconds since 1970
// UTC in 64 bits; expires_at is always created_at + expires_in.
class token
{
public:
    // Refresh this many seconds before the access token runs out.
    static constexpr qint64 RefreshMarginSecs = 30;

    token() = default;
    // The stored record or a token endpoint's reply; a reply carries no
    // created_at, so the time of reading (now) stands in for it.
    explicit token(const QByteArray &json, qint64 now = -1);

    QByteArray to_json() const;

    bool is_valid() const;
    bool needs_refresh(qint64 now = -1) const;
    QString describe_expiry(qint64 now = -1) const;
    bool has_id_token() const { return !id_token.isEmpty(); }

    // The discovery document's token endpoint, or the older scheme's fixed
    // address on the service API host (apiBase; the brand's when empty).
    QUrl token_endpoint(const QString &apiBase = QString()) const;
    void authorize(QNetworkRequest &request) const;

    QString get_access_token() const { return access_token; }
    std::shared_ptr<hauth::identityobj> get_identityobj() const { return identityobj; }

    QString refresh_token;
    QString access_token;
    QString mUsername;
    QString scope;
    QString token_type;
    QString id_token;
    QString session_state;
    qint64 expires_in = 0;
    qint64 refresh_expires_in = 0;
    qint64 created_at = 0;
    qint64 expires_at = 0;
    std::shared_ptr<hauth::identityobj> identityobj;
    std::shared_ptr<hauth::openidcconfig> openidcfg;
    std::shared_ptr<hauth::registration> registration;
};

// The service API's base URL of the linked brand.
QString default_api_base();

} // namespace hauth
