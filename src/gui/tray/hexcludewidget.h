#pragma once

#include <QWidget>

class HFileSystemModel;
class HFileSystemProxyModel;
class MountpointModel;
class QPushButton;
class QTreeView;
class QWidget;

// The exclusion window of one backup folder: the folder's own tree with a
// check box each; changes wait in an apply bar until Apply or Cancel.
class HExcludeWidget : public QWidget
{
    Q_OBJECT

public:
    // dataFolder: the client's own folder, which stays excluded.
    HExcludeWidget(const QString &path, MountpointModel *mountpoints, const QString &dataFolder = QString(),
        QWidget *parent = nullptr);
    ~HExcludeWidget() override;

    HFileSystemModel *model() const { return m_model; }
    QTreeView *view() const { return m_view; }
    QWidget *applyBar() const { return m_applyBar; }
    QPushButton *applyButton() const { return m_apply; }
    QPushButton *cancelButton() const { return m_cancel; }

signals:
    void commitExcludes();
    void cancelExcludes();

private:
    void apply();
    void cancel();
    void refreshApplyBar();

    HFileSystemModel *m_model;
    HFileSystemProxyModel *m_proxy;
    QTreeView *m_view;
    QWidget *m_applyBar;
    QPushButton *m_apply;
    QPushButton *m_cancel;
};
