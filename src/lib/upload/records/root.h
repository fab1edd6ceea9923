#pragma once

#include <QPair>
#include <QString>
#include <memory>

namespace hupl {

// Maps a local folder onto its remote folder. Never changed after creation.
class root
{
public:
    static std::shared_ptr<root> create(const QString &local, const QString &remote);

    // The remote path of a local path inside the folder (compared by path
    // component, case-sensitively, in NFC); empty and false otherwise.
    QPair<QString, bool> map(const QString &path) const;
    QString describe() const;

    const QString local;
    const QString remote;

private:
    root(QString local, QString remote);

    const QString m_base; // local in form C, as every path is compared
};

using root_ptr = std::shared_ptr<root>;

} // namespace hupl
