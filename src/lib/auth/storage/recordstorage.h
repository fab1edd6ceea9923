#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>

#include <functional>

class HCSettings;

namespace hauth {

// The storage behind the enciphered sign-in records: every value is kept
// twice, in the settings under "hth/<name>" and in the file
// <data folder>/db/<name>, both readable by the owner only. When the two
// copies differ, successive reads alternate between them, so a caller that
// rejects a damaged answer and reads again gets the other copy.
class recordstorage
{
public:
    // setupCompleted tells whether the file copy may be read at all.
    recordstorage(
        HCSettings *settings, const QString &dataFolder, std::function<bool()> setupCompleted, bool verbose);

    QByteArray read(const QString &name);
    void write(const QString &name, const QByteArray &bytes);

    QString file_path(const QString &name) const;

private:
    HCSettings *m_settings;
    QString m_folder;
    std::function<bool()> m_setupCompleted;
    bool m_verbose;
    QMutex m_mutex;
    int m_reads = 0;
};

} // namespace hauth
