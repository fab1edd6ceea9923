#pragma once

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include "modeliststreamresult.h"

#include <QByteArray>
#include <QStack>
#include <QString>
#include <QXmlStreamReader>
#include <memory>

namespace Hftp {

// Streaming reader of the flat "mode=liststream" listing: "file" elements with
// path, filename, size, md5, cr, created and modified (ISO 8601), "path"
// elements outside files for folders, and a "stats" element with the totals.
//
//   reading ──piece ends early──> waiting (readListStream false, more data welcome)
//      │  └──malformed──> failed (hasError, stays failed)
//      └──end of document──> done (readListStream true)
class ModeListStreamParser
{
public:
    ModeListStreamParser() = default;

    // Appends the next piece and reads as far as it goes; true once the whole
    // document has been read.
    bool readListStream(const QByteArray &data);

    // True when the document is malformed (an incomplete one is no error).
    bool hasError() const;
    QString errorString() const;

    std::shared_ptr<ModeListStreamResult> result() const { return m_result; }

private:
    // The elements the listing is read by; the open ones are kept as these
    // codes, so that a million elements make no strings for their names.
    enum Element : quint8 {
        Other,
        File,
        Stats,
        Path,
        Filename,
        Cr,
        Size,
        Md5,
        Created,
        Modified,
        Files,
        Folders
    };

    bool readAvailable();
    void startElement();
    void endElement();
    void addFolderPath(const QString &path);

    Hftp::xml::GuardedXmlReader m_reader { Hftp::xml::kMaxListingBody };
    std::shared_ptr<ModeListStreamResult> m_result = std::make_shared<ModeListStreamResult>();
    ListStreamFile m_entry;
    QStack<Element> m_names;
    bool m_inFile = false;
    bool m_inStats = false;
    // The open element's text so far; its buffer is kept from one element to the next.
    QString m_text;
    bool m_textSeen = false;
    // Files come folder by folder: most name the folder the one before did.
    QString m_lastFolder;
};

} // namespace Hftp
