#pragma once

#include <QString>

#include <memory>

class QObject;

namespace HVss {

// The folder of one finished shadow copy. It goes, with the copy in it,
// once nothing holds it any more: the finished copy request holds it until
// its receivers are done, and each upload that reads the copy holds it
// until the upload ends, whatever its result.
class CopyFolder
{
public:
    ~CopyFolder();
    CopyFolder(const CopyFolder &) = delete;
    CopyFolder &operator=(const CopyFolder &) = delete;

    // The folder that holds the copy at target.
    static std::shared_ptr<CopyFolder> create(const QString &folder, const QString &target);

    // Keeps the copy at target for as long as user lives. False when no
    // folder of a finished copy holds target (any more).
    static bool keepFor(QObject *user, const QString &target);

    const QString &path() const { return m_path; }

private:
    CopyFolder(const QString &folder, const QString &target);

    QString m_path;
    QString m_target;
};

} // namespace HVss
