#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>

#include <atomic>

class RateController;

namespace Hftp {

// The body of a file upload: reads the local file on demand, never more per
// call than the upload limiter allows now. A refused read returns no data and
// the limiter wakes the device (readyRead) on a later tick. Never hands out
// more than the declared size, which is what the request announced.
class UploadDevice : public QIODevice
{
    Q_OBJECT

public:
    // limiter: the process-wide one when null.
    UploadDevice(const QString &path, qint64 declaredSize, RateController *limiter = nullptr);
    ~UploadDevice() override;

    bool isSequential() const override;
    bool open(OpenMode mode) override;
    void close() override;
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;
    bool reset() override;
    qint64 bytesAvailable() const override;
    bool waitForReadyRead(int msecs) override;

    bool isFileOpen() const { return m_file && m_file->isOpen(); }
    int deviceNumber() const { return m_deviceNumber; }
    QString path() const { return m_path; }
    qint64 bytesRead() const { return m_bytesRead.load(); }
    // Set by the uploader once the request that used the device has ended.
    void setReadClosed(bool closed) { m_readClosed = closed; }

    qint64 completedAtMs() const { return m_completedAt; }
    qint64 firstReadAtMs() const { return m_firstReadAt; }
    qint64 firstReadResult() const { return m_firstReadResult; }
    qint64 secondReadAtMs() const { return m_secondReadAt; }
    qint64 lastActivityMs() const { return m_lastActivity; }

    // Whether some live device reads this path.
    static bool isGuarded(const QString &path);

public slots:
    // After each limiter tick: readyRead() when bytes were handed out, or a read
    // was refused, since the last call.
    void announceRead();

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    qint64 m_declaredSize = 0;
    RateController *m_limiter = nullptr;
    QFile *m_file = nullptr;
    int m_deviceNumber = 0;
    // Read by the limiter's tick (announceRead) while the transfer thread reads the body.
    std::atomic<qint64> m_bytesRead { 0 };
    qint64 m_bytesAnnounced = 0;
    QString m_path;
    qint64 m_completedAt = 0;
    qint64 m_firstReadAt = 0;
    qint64 m_firstReadResult = 0;
    qint64 m_secondReadAt = 0;
    qint64 m_lastActivity = 0;
    bool m_readClosed = false;
    std::atomic<bool> m_refusedSinceAnnounce { false };
};

} // namespace Hftp
