#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>
#include <QVariant>

#include <atomic>

class QSettings;

// Phase of the application's start, kept in memory only.
enum StartupMode : int {
    StartupConnecting = 0,
    StartupPatching = 1,
    StartupMaintenance = 2,
    StartupConfirm = 3,
    StartupPaused = 4,
    StartupNewVersion = 5,
    StartupDone = 6,
};
Q_DECLARE_METATYPE(StartupMode)

// "Connecting", "Maintenance", "Confirm", "Paused", "Done", or
// "Invalid startupmode : <n>" for the unnamed and unknown values.
QString startupModeName(StartupMode mode);

// Where the data folder lives.
enum AppDataLocationType : int {
    AppDataRoaming = 1,
    AppDataLocal = 2,
};

// The program's data folder; every "db" and "log" folder is placed under it.
QString app_dir_path();

// The program's one settings service: an INI file in the per-user config
// folder ($XDG_CONFIG_HOME/<organisation>/<application>.ini, mode 0600),
// read and written through QSettings. Every getter reads under one process-wide
// mutex; every setter writes the file at once and then emits its signals,
// after the mutex is released. A value that is missing, of the wrong type or
// out of range reads as its default.
//
// The hidden switches "TmRqWsZbNcYhLfKgJdVx" (updates allowed, default true)
// and "Nq8GzCv4XbL6pTw1HmK9jRd3SfY5aQe" (sync folder capability check, default
// false) are top-level values of the same file that the program never writes.
class HCSettings : public QObject
{
    Q_OBJECT
public:
    // The process-wide store over the file of QCoreApplication's organisation
    // and application names, which must be set before the first call.
    static HCSettings *instance();

    // A store over one file; tests use their own, everyone else instance().
    explicit HCSettings(const QString &iniPath, QObject *parent = nullptr);
    ~HCSettings() override;

    QString filePath() const { return m_path; }

    // The settings file of an organisation and application; needs no
    // QCoreApplication.
    static QString settingsFilePath(const QString &organisation, const QString &application);
    // The display-scaling switch read raw from a settings file before the
    // application object exists: true unless "win/use_desktop_scaling" is
    // stored and is not exactly "true".
    static bool readDesktopScaling(const QString &iniPath);
    // The 28-character machine id made from a volume serial.
    static QString clientIdFromSerial(quint32 serial);

    StartupMode startupMode() const;
    void setStartupMode(StartupMode mode);

    qint64 downloadRate() const;
    qint64 uploadRate() const;
    int maxDownloads() const;
    int maxUploads() const;
    bool useDownloadwizardToolTip() const;
    int useProxy() const;
    QString proxyHost() const;
    int proxyPort() const;
    bool useProxyAuth() const;
    QString proxyUname() const;
    QString proxyPasswd() const;
    QString uname() const;
    QString passwd();
    QString devName() const;
    QString language() const;
    QString sid() const;
    bool isSetupCompleted() const;
    bool isSyncEnabled() const;
    bool isSyncSetup() const;
    bool isSyncSetupCompleted() const;
    QString syncFolderLocation() const;
    QString syncDbPath() const;
    // 1 roaming, 2 local, 0 for any other stored number; decided once per process.
    int appDirLocation();
    bool includeHidden() const;
    bool notifyOnCompletedTransfer() const;
    bool useBytes() const;
    bool sleepManagerEnabled() const;
    QString lastDownloadLocation() const;
    bool isPaused() const;
    QString updateChannel() const;
    bool isPatchApplied() const;
    bool isPatchAppliedAgain() const;
    QString logLevel() const;
    bool useDesktopScaling() const;
    QByteArray hthValue(const QString &name) const;
    bool shouldLog() const { return m_shouldLog; }

    void setSyncEnabled(bool enabled);
    void setSyncSetup(bool setup);
    void setSyncSetupCompleted(bool completed);
    void setSyncFolderLocation(const QString &location);
    void setSyncDbPath(const QString &path);
    void setPatchApplied(bool applied);
    void setPatchAppliedAgain(bool applied);
    void setUseDesktopScaling(bool use);
    void setHthValue(const QString &name, const QByteArray &value);
    void clearHthValues();
    // Removes the stored account password and forgets the held copy.
    void clearPasswd();

    // protocol://host[:port]<ctxp>; the host is the brand's API host.
    QString serverUrl() const;
    // 28 characters, or empty when the system serial or the keys are unavailable.
    QString clientId() const;
    QString defaultSyncFolderLocation() const;
    QString defaultSyncDbPath() const;
    // The program's private temporary folder (mode 0700).
    QString tempDir() const;
    bool runAtStartUp() const;
    bool updatesAllowed() const;
    bool syncFolderShouldCheckCapabilities() const;
    // Marks set-up incomplete when it is complete without a usable user name.
    bool checkSetupCompleted();

signals:
    void startupModeChanged(StartupMode mode);
    void maxDownloadsChanged(int maxdownloads);
    void maxUploadsChanged(int maxuploads);
    void useScheduledBackupStateChanged(bool use);
    void userInfoChanged(QString username, QString password);
    void includeHiddenChanged(bool includehidden);
    void settingsChanged(HCSettings *settings);
    void languageChanged(QString language);
    void ratesChanged(HCSettings *const settings);
    void uploadRateChanged(qlonglong newRate);
    void proxyChanged();
    void disableHarvo(bool enabled);
    void pausedChanged(bool paused);
    void setupComplete();
    void syncSetupCompleted();
    void syncFolderLocationChanged(QString location);
    void capacityChanged(qlonglong use, qlonglong cap);
    void downloadRateChanged(qlonglong newRate);
    void shouldLogChanged(bool should);
    void CsidChanged(QByteArray csid, QByteArray license);

public slots:
    void setAppDirLocationHint(AppDataLocationType location);
    void setNotifyOnCompletedTransfer(bool notify);
    void setShouldHashOnDownload(bool hash);
    void setLastDownloadLocation(const QString &location);
    void setShouldShowDownloadDialog(bool show);
    void sethasUnderstoodConcurrentTransfers(bool understood);
    void setUseKiloBits(bool useBytes);
    void setUseCustomUlRate(bool custom);
    void setUseCustomDlRate(bool custom);
    void setDownloadRate(qlonglong rate);
    void setUploadRate(qlonglong rate);
    void setBandwidthPercent(int percent);
    void setBandwidthDownloadPercent(int percent);
    void setUseDownloadwizardToolTip(bool use);
    void setNetworkScanInterval(int interval);
    void setupCompleted();
    void setupIncomplete();
    void foldersCompleted();
    void minimizedToTray();
    void restoredFromTray();
    void setHasClosed(int times);
    void setLanguage(const QString &language);
    void setUname(const QString &user);
    void setPasswd(const QString &password);
    void setDevName(const QString &name);
    void setExcludeUpdate(const QString &version);
    void setAdvancedNetworking(bool advanced);
    void setProtocol(const QString &protocol);
    void setIgnoreSSL(bool ignore);
    void setHost(const QString &host);
    void setPort(int port);
    void setCtxp(const QString &ctxp);
    void setVersionDownloaded(bool downloaded);
    void setToVersion(const QString &version);
    void setHasUpdated(bool updated);
    void setIncludeHidden(bool include);
    void setPaused(bool paused);
    void setUseProxy(int use);
    void setProxyHost(const QString &host);
    void setProxyPort(int port);
    void setDisabled(bool disabled);
    void setUseProxyAuth(bool use);
    void setProxyUname(const QString &user);
    void setProxyPass(const QString &password);
    void setEnabled(bool enabled);
    void setCapacity(QPair<qreal, qreal> capacity);
    void resetCSID();
    void setSID(const QString &sid);
    void setMaxDownloads(int n);
    void setMaxUploads(int n);
    void setHasPurgedCacheForVersion(const QString &version);
    void setRunAtStartUp(bool run);
    void setUseScheduledBackup(bool use);
    void setHasConfirmedAlwaysScanIncomplete(int value);
    void setHasConfirmedAlwaysScanMissingMp(int value);
    void setHasConfirmedAlwaysScanNewMountpointWhileScheduled(int value);
    void setHasConfirmedAlwaysScanMissedXTimesNoDuration(int value);
    void setShouldlog(bool should);
    void setCSID(QByteArray csid, QByteArray license);
    void setCredentials(QString u, QString p);

private:
    // Callers hold the settings mutex.
    QVariant readLocked(const QString &key) const;
    void writeLocked(const QList<QPair<QString, QVariant>> &values, const QString &removed = QString());
    void writeLocked(const QString &key, const QVariant &value);
    void removeLocked(const QString &key);

    QVariant read(const QString &key) const;
    QString readString(const QString &key, const QString &fallback = QString()) const;
    bool readBool(const QString &key, bool fallback = false) const;
    int readInt(const QString &key, int fallback = 0) const;
    qint64 readInt64(const QString &key, qint64 fallback = 0) const;
    void write(const QString &key, const QVariant &value);
    bool readHiddenSwitch(const QString &key, bool fallback) const;

    QString m_path;
    QSettings *m_settings = nullptr;
    StartupMode m_startupMode = StartupConnecting;
    QString m_password;
    bool m_passwordKnown = false;
    QByteArray m_csid;
    QByteArray m_license;
    std::atomic<bool> m_shouldLog { false };
};
