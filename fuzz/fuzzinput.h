#pragma once

#include "guardedxmlreader.h"
#include "hftpxml.h"

#include <QByteArray>
#include <QtGlobal>
#include <cstdint>
#include <cstdlib>

// Fuzz input helpers: the document, and a split point taken from the first
// byte for the readers that are fed in pieces.
struct FuzzInput
{
    FuzzInput(const uint8_t *data, size_t size)
    {
        if (size == 0)
            return;
        body = QByteArray(reinterpret_cast<const char *>(data + 1), int(size - 1));
        // In 64 bits: the product overflows an int for bodies above 8 MiB.
        cut = int(qint64(data[0]) * body.size() / 255);
    }

    QByteArray head() const { return body.left(cut); }
    QByteArray tail() const { return body.mid(cut); }

    QByteArray body;
    int cut = 0;
};

// Whether the readers' own guarded reader finds the whole document well-formed.
// Qt may find a broken document's fault at another token when it has all of
// it at once, so only well-formed replies must read alike whole and in pieces.
inline bool isWellFormed(const QByteArray &body)
{
    Hftp::xml::GuardedXmlReader reader(body, Hftp::xml::kMaxListingBody);
    while (!reader.atEnd())
        reader.readNext();
    return !reader.hasError();
}

// A property the reader must keep; a violation is reported as a crash.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            qWarning("fuzz check failed: %s", #condition);                                                   \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
