/*
 * Reads and writes single JSON fields so that the records need no error handling of their own.
 * Readers fill a target only on a matching type, which lets the caller's default stand; writers
 * drop empty values, which read back as those same defaults.
 */
#include "records/jsonfields.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <cmath>

namespace hauth {

QJsonObject parse_object(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    return doc.isObject() ? doc.object() : QJsonObject();
}

QByteArray to_indented(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

void read_text(const QJsonObject &o, const char *key, QString *out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isString())
        *out = v.toString();
}

void read_bool(const QJsonObject &o, const char *key, bool *out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isBool())
        *out = v.toBool();
}

void read_int64(const QJsonObject &o, const char *key, qint64 *out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return;
    const double d = v.toDouble();
    // 2^53: beyond it a double no longer holds every whole number.
    constexpr double limit = 9007199254740992.0;
    // The limit itself is accepted. 1.5 gives 0, whereas the text "15" is no number and has
    // already returned with the target unchanged.
    if (!std::isfinite(d) || std::floor(d) != d || d > limit || d < -limit)
        *out = 0;
    else
        *out = static_cast<qint64>(d);
}

void read_int(const QJsonObject &o, const char *key, int *out)
{
    // Seeded from the target, but stored only if the key holds a number: 3000000000 fits wide yet
    // not int and gives 0, while a missing key changes nothing.
    qint64 wide = *out;
    read_int64(o, key, &wide);
    if (o.value(QLatin1String(key)).isDouble())
        *out = (wide < INT_MIN || wide > INT_MAX) ? 0 : static_cast<int>(wide);
}

void read_list(const QJsonObject &o, const char *key, QStringList *out)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isArray())
        return;
    // Appends without clearing, so the target should start empty. ["a", 1] adds "a" and an empty
    // text, keeping the positions.
    for (const QJsonValue &e : v.toArray())
        out->append(e.toString());
}

void write_text(QJsonObject &o, const char *key, const QString &value)
{
    if (!value.isEmpty())
        o.insert(QLatin1String(key), value);
}

void write_list(QJsonObject &o, const char *key, const QStringList &value)
{
    if (!value.isEmpty())
        o.insert(QLatin1String(key), QJsonArray::fromStringList(value));
}

QString sha1_hex(const QString &text)
{
    // The encoding is part of the result: "é" is hashed as one byte, and as UTF-8 it would be two
    // and give another digest.
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Sha1).toHex());
}

} // namespace hauth
