#pragma once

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
        cut = int(data[0]) * body.size() / 255;
    }

    QByteArray head() const { return body.left(cut); }
    QByteArray tail() const { return body.mid(cut); }

    QByteArray body;
    int cut = 0;
};

// A property the reader must keep; a violation is reported as a crash.
#define FUZZ_CHECK(condition)                                                                                \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            qWarning("fuzz check failed: %s", #condition);                                                   \
            std::abort();                                                                                    \
        }                                                                                                    \
    } while (false)
