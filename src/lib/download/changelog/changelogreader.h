#pragma once

#include "guardedxmlreader.h"
#include "syncmanagermessage.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>

namespace HDownload {

// Reads one folder's change log as it streams in, piece by piece, and hands
// on every file whose revision is complete (its md5 read). What is read does
// not depend on where the stream is cut.
class ChangeLogReader
{
public:
    using FileCallback = std::function<void(const SyncManagerMessage::SyncFile &)>;

    explicit ChangeLogReader(qint64 maxBytes);

    void addData(const QByteArray &piece);
    // Reads what has arrived; false once the document is unreadable (not
    // merely cut short).
    bool read(const FileCallback &onFile);
    // The folder's path as the log's first text names it; empty until read.
    QString root() const { return m_root; }
    QString errorString() const { return m_reader.errorString(); }

private:
    void startElement();
    void text(const QString &value, const FileCallback &onFile);

    Hftp::xml::GuardedXmlReader m_reader;
    std::unique_ptr<SyncManagerMessage::SyncFile> m_current;
    QString m_element;
    QString m_root;
    // Text of the element being read: the reader may cut it at any byte.
    QString m_buffer;
    bool m_wantRoot = false;
    // Open elements inside one being skipped; kept across pieces.
    int m_skipDepth = 0;
};

} // namespace HDownload
