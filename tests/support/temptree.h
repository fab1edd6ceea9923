#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// A private folder for one test, removed with the object.
class TempTree
{
public:
    TempTree();
    bool isValid() const { return m_dir.isValid(); }
    QString root() const { return m_dir.path(); }
    QString path(const QString &relative) const;
    // Writes the file, creating missing folders; returns its absolute path.
    QString write(const QString &relative, const QByteArray &content = {}) const;
    QString mkdir(const QString &relative) const;
    QByteArray read(const QString &relative) const;

private:
    QTemporaryDir m_dir;
};
