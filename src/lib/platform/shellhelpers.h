#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

// Explorer's shell calls: change notices for overlays, custom folder icons
// and the user's Links folder. Each call is recorded for tests. Folder icons
// go where Linux file managers read them (foldericon.h); change notices have
// no one to go to, and the Links folder is a setting of the program.
namespace platform {

class ShellRecorder : public QObject
{
    Q_OBJECT

public:
    struct Call
    {
        QString function;
        QStringList arguments;
    };

    static ShellRecorder &instance();

    void record(const QString &function, const QStringList &arguments);
    QList<Call> calls() const;
    void clear();

    // What the shell answers to the icon requests (tests make it fail).
    void setIconRequestsSucceed(bool succeed);
    bool iconRequestsSucceed() const;
    // Folders whose custom icon file was set and not reset since.
    bool hasCustomIcon(const QString &folder) const;
    void rememberIcon(const QString &folder, bool set);

    // Overrides the setting; empty falls back to it.
    void setLinksFolder(const QString &folder);
    QString linksFolder() const;

signals:
    void called(QString function, QStringList arguments);

private:
    ShellRecorder() = default;

    mutable QMutex m_lock;
    QList<Call> m_calls;
    bool m_iconsSucceed = true;
    QStringList m_iconFolders;
    QString m_links;
};

// Asks the shell to redraw the item's overlay.
void shell_notify_path_changed(const QString &path);
// The folder's custom icon (the folder may be written with backslashes):
// setFolderIconFile gives it the icon file, setFolderIcon takes the custom
// icon off again.
bool setFolderIconFile(const QString &folder, const QString &iconFile);
bool setFolderIcon(const QString &folder, const QString &iconFile);
// Whether the folder's custom settings name an icon file.
bool folderHasCustomIcon(const QString &folder);
// The user's Links folder: the setting "shell/links_folder" of the program's
// settings file (a test's override first); empty when none is set.
QString linksFolderPath();

} // namespace platform
