#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// Field readers and writers shared by the sign-in records. A value of another
// JSON type leaves the target as it was.
namespace hauth {

// The top-level object of the text; an empty object for anything else.
QJsonObject parse_object(const QByteArray &json);
QByteArray to_indented(const QJsonObject &object);

void read_text(const QJsonObject &o, const char *key, QString *out);
void read_bool(const QJsonObject &o, const char *key, bool *out);
// Whole seconds as 64 bits (times after 2038 stay intact); a number that is
// not whole, or beyond the exactly representable range, reads as 0.
void read_int64(const QJsonObject &o, const char *key, qint64 *out);
void read_int(const QJsonObject &o, const char *key, int *out);
// Every element as text; a non-string element gives an empty text.
void read_list(const QJsonObject &o, const char *key, QStringList *out);

void write_text(QJsonObject &o, const char *key, const QString &value); // only when non-empty
void write_list(QJsonObject &o, const char *key, const QStringList &value); // only when non-empty

// Lower-case hexadecimal SHA-1 of the text's Latin-1 bytes.
QString sha1_hex(const QString &text);

} // namespace hauth
