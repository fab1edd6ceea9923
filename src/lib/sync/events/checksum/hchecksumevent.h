#pragma once

#include "base/habstractevent.h"

#include <QFile>
#include <QFileInfo>

namespace HSync {

// Computes a local file's MD5 and compares it, and the bytes read, with what
// is expected. Reads on the sync thread in blocks and lets the event loop run
// after each, so an abort lands between blocks.
//
//   made --start--> reading (inside start) --> finished --queued--> eventCompleted
//                      |
//                      +--abort, open failure, 31 empty reads --> finished
class HChecksumEvent : public HAbstractEvent
{
    Q_OBJECT

public:
    static constexpr qint64 BlockSize = 65536;
    static constexpr int MaxEmptyReads = 30;
    static constexpr int EmptyReadPauseMs = 100;
    static constexpr qint64 LoggedSize = 5242880;

    HChecksumEvent(const QFileInfo &fileInfo, const QString &expectedChecksum);
    ~HChecksumEvent() override;

    bool start() override;
    bool abortEvent() override;
    QString describe() const override;
    int type() const override;
    bool isLocalOrigin() const override { return true; }
    bool coversPath(const QString &path) const override { return path == mPath; }
    bool isValid() const override { return mFileInfo.exists(); }
    HUuid uuid() const override { return HUuid(); }
    bool succeeded() const override { return mOk; }

    QString checksum() const { return mChecksum; }
    // The file had another size by the end of the read than at its start.
    bool sizeChanged() const { return mSizeChanged; }

public slots:
    void startAsync();

private:
    void finish();

    bool mOk = false;
    QFile mFile;
    QString mChecksum;
    QString mExpectedChecksum;
    QFileInfo mFileInfo;
    QString mPath;
    bool mSizeChanged = false;
};

} // namespace HSync
