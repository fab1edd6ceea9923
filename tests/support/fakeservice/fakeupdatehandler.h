#pragma once

#include "fakehandler.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QStringList>

// The software-download host: "GET <prefix>/update/<brand>/<channel>"
// answers the channel's manifest (with "x-forceupdate" when forced, and a
// signature header when signing is on), "GET <prefix>/files/<version>/<name>"
// the files. A file may be served with other bytes than its manifest MD5
// names, or be missing (404). Requests must be GETs with a User-Agent and
// never carry the sign-in token; others are refused and noted.
class FakeUpdateHandler : public FakeHandler
{
public:
    struct File
    {
        QString name;
        QByteArray content;
        // Served instead of content when not empty: a wrong checksum.
        QByteArray served;
        bool missing = false;
    };

    explicit FakeUpdateHandler(const QString &prefix = QString());
    ~FakeUpdateHandler() override;

    // brandChannel: "<brand>/<channel>", lower case.
    void publish(const QString &brandChannel, const QString &version, const File &installer,
        const File &script, bool forced = false);
    // Serves this manifest body as it is (for hostile manifests).
    void publishRaw(const QString &brandChannel, const QByteArray &manifest, bool forced = false);
    void unpublish(const QString &brandChannel);

    // Signs every manifest with a key of its own; publicKeyPem() is its public half.
    void setSigning(bool on);
    // Sends a signature that does not match the manifest.
    void setBadSignature(bool on);
    QByteArray publicKeyPem() const;

    static QByteArray md5Hex(const QByteArray &content);

    bool handle(const FakeRequest &request, FakeReply *reply) override;

    int manifestRequests() const;
    int fileRequests(const QString &name) const;
    QStringList refusals() const;

private:
    struct Channel
    {
        QByteArray manifest;
        bool forced = false;
    };

    QByteArray sign(const QByteArray &body) const;

    mutable QMutex m_mutex;
    QString m_prefix;
    QHash<QString, Channel> m_channels;
    // "<version>/<name>" to the file.
    QHash<QString, File> m_files;
    QHash<QString, int> m_fileRequests;
    int m_manifestRequests = 0;
    QStringList m_refusals;
    bool m_signing = false;
    bool m_badSignature = false;
    void *m_key = nullptr; // EVP_PKEY
};
