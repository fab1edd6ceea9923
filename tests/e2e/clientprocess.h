#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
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
    // Leaves the home on the disk after the test, for a look at its logs.
    void keep() { m_dir.setAutoRemove(false); }
    QString logFolder() const { return path(QStringLiteral("data/Harvo/HarvoClient/log")); }

    void setServiceHost(const QString &serviceHost) { m_serviceHost = serviceHost; }
    // A CA the client trusts beside its bundle, as for a local service.
    void setExtraCa(const QString &caFile) { m_extraCa = caFile; }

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
        if (!m_extraCa.isEmpty())
            env.insert(QStringLiteral("HARVO_EXTRA_CA_FILE"), m_extraCa);
        return env;
    }

    // Starts the client with args; its output goes to a file beside the home.
    void startClient(QProcess &process, const QStringList &args = {}) const
    {
        process.setProcessEnvironment(environment());
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QString::fromLocal8Bit(qgetenv("HARVO_CLIENT_BIN")), args);
    }

    // Sets this home up unattended against the service at serviceHost, as an
    // installer would; answers the set-up's exit code.
    // A sync folder, when given, is set up at that absolute path.
    int setUpUnattended(const QString &serviceHost, const QString &device = QStringLiteral("e2e-pc"),
        const QString &syncFolder = QString())
    {
        m_serviceHost = serviceHost;
        QByteArray record = QByteArray(R"({"email":"demo","token":"demo-password","device-name":")")
            + device.toUtf8() + R"(","default-folders":["documents"])";
        if (!syncFolder.isEmpty())
            record += R"(,"sync-folder":")" + syncFolder.toUtf8() + '"';
        record += '}';
        QProcess setup;
        startClient(setup, { QStringLiteral("--autosetup"), QString::fromLatin1(record.toBase64()) });
        if (!setup.waitForFinished(120000))
            return -1;
        return setup.exitStatus() == QProcess::NormalExit ? setup.exitCode() : -1;
    }

    QByteArray log() const
    {
        QFile file(logFolder() + QStringLiteral("/harvo.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    QString m_serviceHost = QStringLiteral("127.0.0.1:1");
    QString m_extraCa;
};
