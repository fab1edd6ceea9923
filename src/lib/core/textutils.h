#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

// Checks and encodings of names and request paths. All are safe to call from
// any thread and answer every input, empty text included.

// True when the text holds an emoji (emoji planes, dingbats and similar signs).
bool containsEmoji(const QString &text);

// Characters a request path may not hold: NUL, controls other than line feed,
// DEL and U+2028.
bool isInvalidAsciiChar(QChar c);
// Position of the first such character, or -1.
int invalidAsciiIndex(const QString &text);
bool containsInvalidAscii(const QString &text);

// Characters a Windows file name cannot hold.
bool isInvalidFilenameChar(QChar c);
bool containsInvalidFilenameChar(const QString &text);
// The first such character of the text, or a null QChar.
QChar firstInvalidFilenameChar(const QString &text);

// Equal after Unicode normalisation form C.
bool sameInNfc(const QString &a, const QString &b);
// True when path lies strictly inside folder ("/"-separated); letter case is
// compared as the platform's file names are.
bool isSubPath(const QString &folder, const QString &path);
bool isSubPath(const QString &folder, const QString &path, Qt::CaseSensitivity cs);
// Replaces white space right in front of a "/" by the "/" alone.
void collapseSpaceBeforeSlash(QString &text);

// Replaces every c ("+", "%" or "?") by its escape and returns true; false,
// with the text unchanged, when c is not escapable or does not occur. Escape
// "%" before the others so that new "%" signs are not escaped again.
bool percentEscapeChar(QString &text, QChar c);
// Percent-encoding that keeps "/" and ":" and always encodes "%", "+", "?".
QByteArray percentEncode(const QString &text);

// Letters and digits from the C library generator: fine for request ids,
// never for secrets. Empty for a length below 1.
QString randomString(int length);
// The variable's value, empty when unset.
QString getEnvironmentVariable(const QString &name);
