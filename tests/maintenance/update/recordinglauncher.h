/*
 * Takes the place of the real program launcher in the updater tests, noting each request and
 * answering with success or a set failure. The updater may call launch() from its worker's thread
 * while the test reads, so both fields are touched under the mutex.
 */
#pragma once

#include "programlauncher.h"

#include <QMutex>
#include <QStringList>

// Records what the updater would run instead of running it.
class RecordingLauncher : public platform::ProgramLauncher
{
public:
    struct Launch
    {
        QString program;
        QStringList arguments;
        QString folder;
    };

    bool launch(const QString &program, const QStringList &arguments, const QString &workingFolder,
        QString *problem) override
    {
        QMutexLocker lock(&m_mutex);
        // Noted before the outcome is decided, so a refused launch is listed too.
        m_launches.append(Launch { program, arguments, workingFolder });
        if (m_fail && problem)
            *problem = QStringLiteral("refused by the test");
        return !m_fail;
    }

    void setFailing(bool fail)
    {
        QMutexLocker lock(&m_mutex);
        m_fail = fail;
    }
    QList<Launch> launches() const
    {
        QMutexLocker lock(&m_mutex);
        return m_launches;
    }

private:
    mutable QMutex m_mutex;
    QList<Launch> m_launches;
    bool m_fail = false;
};
