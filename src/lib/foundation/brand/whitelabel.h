#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

// The brand profile: every name, host, colour and identifier that differs
// between editions. One edition is linked in; reach it through instance().
//
// Hosts are configuration. The edition gives the defaults; the environment can
// point them elsewhere (a local service, for tests and development):
//   HARVO_<GROUP>_HOST  one host group, e.g. HARVO_API_HOST=127.0.0.1:8443
//   HARVO_SERVICE_HOST  every host group at once
// A group variable wins over HARVO_SERVICE_HOST. A value is a host name or
// address with an optional ":port" (IPv6 in brackets); anything else (paths,
// user names, schemes) is ignored with a warning. Groups: api, web, company,
// storage, download, upload, tasks, liststream, auth, push, update, metrics,
// reports. The links API key comes from HARVO_LINKS_API_KEY and the metrics
// key from HARVO_METRICS_API_KEY when they are set.
class WhiteLabel
{
public:
    virtual ~WhiteLabel() = default;

    // The linked edition; made on first use, never deleted.
    static WhiteLabel *instance();

    virtual QString orgDomain() const = 0;
    virtual QString brandShortName() const = 0;
    virtual QString orgName() const = 0;
    virtual QString appName() const = 0;
    virtual QString logFileName() const = 0;
    virtual QString tempDirName() const = 0;
    virtual QString brandCode() const = 0;
    virtual QString productName() const = 0;
    virtual QString productDisplayName() const = 0;
    virtual QString supportEmail() const = 0;
    // Target of the "Terms of use" link.
    virtual QString spareText1() const = 0;
    virtual QString upgradeUrl() const = 0;
    virtual QString spareText2() const = 0;
    virtual QString codeLinkUrl() const = 0;
    virtual QString companyWebHost() const = 0;
    virtual QString brandWebHost() const = 0;
    // Depends on the language setting.
    virtual QString photosAppName() const = 0;
    virtual bool spareFlag1() const = 0;
    // Name of the log-on start entry.
    virtual QString runKeyValueName() const = 0;
    virtual QString appName2() const = 0;
    virtual QString brandId() const = 0;
    virtual QString linksApiKey() const = 0;
    // Key of the crash-report endpoint, sent in a header of every upload.
    virtual QByteArray crashLoggerApiKey() const = 0;
    virtual QString labelColour1() const = 0;
    virtual QString labelColour2() const = 0;
    virtual QString labelColour3() const = 0;
    virtual QString labelColour4() const = 0;
    virtual QString apiHost() const = 0;
    virtual QString syncFolderName() const = 0;
    virtual QString spareText3() const = 0;
    virtual QString spareText4() const = 0;
    virtual bool spareFlag2() const = 0;
    virtual QString spareText5() const = 0;
    virtual QString linkColour() const = 0;
    virtual QUuid shellFolderClsid() const = 0;
    virtual QString setupHelperExeName() const = 0;
    // Colours handed to the setup helper: six hex digits, no "#".
    virtual QString helperColour1() const = 0;
    virtual QString helperColour2() const = 0;
    virtual QString helperColour3() const = 0;
    virtual QString helperColour4() const = 0;

    // PEM public key the update manifest must be signed with; empty when
    // the edition signs none (then only TLS and the checksums guard it).
    virtual QByteArray updateSigningKey() const { return {}; }
    // Key of the upload metrics endpoint, sent in a header; empty: no metrics.
    virtual QString metricsApiKey() const { return {}; }
    // Release-notes page of the service's support site.
    virtual QString releaseNotesUrl() const { return {}; }

    // The edition's default host of a group (see above); empty for an
    // unknown group.
    virtual QString defaultHost(const QString &group) const = 0;

    // The host of a group after the environment's overrides.
    QString host(const QString &group) const;

    // The environment's override of a group, empty when there is none or it
    // is not a plain host[:port].
    static QString hostOverride(const QString &group);
    static bool isPlainHost(const QString &text);

    // Icon text of the sync folder's shell entry: the program's path with
    // back-slashes, then ",0".
    static QString shellFolderIcon(const QString &programPath);
};

QString shell_folder_icon();
