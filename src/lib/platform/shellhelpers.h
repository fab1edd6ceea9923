#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <mutex>

// Explorer's shell calls: change notices for overlays, custom folder icons
// (desktop.ini) and the user's Links folder. Linux has no such shell, so each
// call is recorded and answered as the Windows shell would on success; tests
// watch the recorder, and the Links folder is a setting of the program.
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

    mutable std::mutex m_lock;
    QList<Call> m_calls;
    bool m_iconsSucceed = true;
    QStringList m_iconFolders;
    QString m_links;
};

// Asks the shell to redraw the item's overlay.
void shell_notify_path_changed(const QString &path);
// The folder's custom icon through its desktop.ini: icon index 0, respectively -1.
bool setFolderIconFile(const QString &folder, const QString &iconFile);
bool setFolderIcon(const QString &folder, const QString &iconFile);
// Whether the folder's custom settings name an icon file.
bool folderHasCustomIcon(const QString &folder);
// The user's Links folder: the setting "shell/links_folder" of the program's
// settings file (a test's override first); empty when none is set.
QString linksFolderPath();

} // namespace platform
