/*
 * Keeps two copies of each record, one in the settings and one in a file, and picks the one to
 * return on reading. A write goes to the settings first and then to the file; a read compares both
 * and alternates only when they differ.
 */
#include "storage/recordstorage.h"

#include "hcsettings.h"
#include "logger.h"
#include "wholefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace hauth {

namespace {

const hlog::Logger &log()
{
    static const hlog::Logger &l = hlog::logger(QStringLiteral("HAUTHSTORE"));
    return l;
}

constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;

} // namespace

recordstorage::recordstorage(
    HCSettings *settings, const QString &dataFolder, std::function<bool()> setupCompleted, bool verbose)
    : m_settings(settings)
    , m_folder(dataFolder)
    , m_setupCompleted(std::move(setupCompleted))
    , m_verbose(verbose)
{
}

QString recordstorage::file_path(const QString &name) const
{
    return m_folder + QStringLiteral("/db/") + name;
}

void recordstorage::write(const QString &name, const QByteArray &bytes)
{
    // The settings copy is updated even if the file write below fails, which leaves two differing
    // copies for read() to alternate between.
    m_settings->setHthValue(name, bytes);

    QMutexLocker lock(&m_mutex);
    const QString path = file_path(name);
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Closed to others before a byte of the record is in it; replaced
    // whole, so that a full disk leaves the older record, never a part.
    if (!platform::writeWholeFile(path, bytes, nullptr, nullptr, ownerOnly)) {
        if (m_verbose)
            log().warn(QStringLiteral("unable to write to %1").arg(path));
        return;
    }
    if (m_verbose)
        log().trace(QStringLiteral("wrote %1").arg(bytes.size()));
}

QByteArray recordstorage::read(const QString &name)
{
    const QByteArray settingsCopy = m_settings->hthValue(name);
    const QString path = file_path(name);
    // An empty function counts as set-up not completed, so the settings copy answers alone.
    if (!m_setupCompleted || !m_setupCompleted() || !QFileInfo::exists(path))
        return settingsCopy;

    QMutexLocker lock(&m_mutex);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (m_verbose)
            log().warn(QStringLiteral("unable to read %1").arg(path));
        return settingsCopy;
    }
    const QByteArray fileCopy = file.readAll();
    if (fileCopy == settingsCopy)
        return settingsCopy;
    // The first differing read makes the count 1 and returns the settings copy, the second makes
    // it 2 and returns the file's. Equal copies leave the count alone, and all names share it.
    ++m_reads;
    return (m_reads % 2 == 0) ? fileCopy : settingsCopy;
}

} // namespace hauth
