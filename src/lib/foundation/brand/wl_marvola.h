/*
 * Supplies one brand's names, colours, keys, web addresses and switches by overriding the getters
 * it inherits through wl_dovrens. Callers reach them through the base interface, as the settings
 * code does with WhiteLabel::instance(), so the edition in use decides the answer. The class
 * declares no data of its own, and its getters are const and return by value.
 */
#pragma once

#include "wl_dovrens.h"

// The Marvola edition. Its values are constants; hosts and the links API key
// pass through the environment's overrides (see WhiteLabel).
class wl_marvola : public wl_dovrens
{
public:
    // With override on each getter, a signature changed in the base stops the build here instead
    // of leaving a function that no longer overrides anything.
    QString orgDomain() const override;
    QString brandShortName() const override;
    QString orgName() const override;
    QString appName() const override;
    QString logFileName() const override;
    QString tempDirName() const override;
    QString brandCode() const override;
    QString productName() const override;
    QString productDisplayName() const override;
    QString supportEmail() const override;
    QString spareText1() const override;
    QString upgradeUrl() const override;
    QString spareText2() const override;
    QString codeLinkUrl() const override;
    QString companyWebHost() const override;
    QString brandWebHost() const override;
    QString photosAppName() const override;
    bool spareFlag1() const override;
    // Names the log-on entry's file, so a changed value leaves an entry written under the old name
    // behind.
    QString runKeyValueName() const override;
    QString appName2() const override;
    QString brandId() const override;
    QString linksApiKey() const override;
    QByteArray crashLoggerApiKey() const override;
    QString labelColour1() const override;
    QString labelColour2() const override;
    QString labelColour3() const override;
    QString labelColour4() const override;
    QString apiHost() const override;
    QString syncFolderName() const override;
    QString spareText3() const override;
    QString spareText4() const override;
    bool spareFlag2() const override;
    QString spareText5() const override;
    QString linkColour() const override;
    QUuid shellFolderClsid() const override;
    QString setupHelperExeName() const override;
    QString helperColour1() const override;
    QString helperColour2() const override;
    QString helperColour3() const override;
    QString helperColour4() const override;
    QString metricsApiKey() const override;
    QString releaseNotesUrl() const override;
    QString defaultHost(const QString &group) const override;
};
