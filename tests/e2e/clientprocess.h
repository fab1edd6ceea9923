#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// A HarvoClient process in a home of its own: its settings, data folder and
// runtime folder live in a temporary directory, and its log can be read.
class ClientHome
{
public:
    ClientHome()
    {
        for (const char *folder : { "config/Harvo", "data", "cache", "runtime" })
            QDir().mkpath(m_dir.filePath(QLatin1String(folder)));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("runtime")),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }

    QString path(const QString &relative) const { return m_dir.filePath(relative); }
    QString logFolder() const { return path(QStringLiteral("data/Harvo/HarvoClient/log")); }

    // A computer whose set-up has completed, pointed at a local service.
    void seedSetUp(const QString &user, const QString &device, const QString &serviceHost)
    {
        QSettings ini(path(QStringLiteral("config/Harvo/HarvoClient.ini")), QSettings::IniFormat);
        ini.setValue(QStringLiteral("setup/completed"), true);
        ini.setValue(QStringLiteral("locale/uname"), user);
        ini.setValue(QStringLiteral("locale/devname"), device);
        ini.sync();
        m_serviceHost = serviceHost;
    }

    void setServiceHost(const QString &serviceHost) { m_serviceHost = serviceHost; }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), m_dir.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("cache")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("HARVO_SERVICE_HOST"), m_serviceHost);
        return env;
    }

    // Starts the client with args; its output goes to a file beside the home.
    void startClient(QProcess &process, const QStringList &args = {}) const
    {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), args);
    }

    QByteArray log() const
    {
        QFile file(logFolder() + QStringLiteral("/harvo.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_serviceHost = QStringLiteral("127.0.0.1:1");
};
