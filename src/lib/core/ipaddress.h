#pragma once

#include <QMetaType>
#include <QString>

namespace Network {

// One IPv4 address as its dotted text; an empty text means no address.
class IPAddress
{
public:
    IPAddress() = default;
    IPAddress(const QString &text)
        : m_text(text)
    {
    }

    const QString &toString() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    bool operator==(const IPAddress &other) const { return m_text == other.m_text; }
    bool operator!=(const IPAddress &other) const { return m_text != other.m_text; }

private:
    QString m_text;
};

} // namespace Network

Q_DECLARE_METATYPE(Network::IPAddress)
