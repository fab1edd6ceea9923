#pragma once

#include <QList>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

class HLabelButton;
class QAction;
class QLabel;
class QPushButton;
class QTableView;
class QTimer;
class hcModelFilterProxy;
class treeItem;
class treeModel;

// The panel laid over the main window for one file of the restore browser:
// its name and folder, a large preview with next and previous among the
// previewable files beside it, and its stored revisions with Download and
// Share buttons. It reads the restore tree and asks the window for
// revisions, downloads and shares by signal.
//
//   open --Close / Escape / Download / Share--> hidden, closedByUser, deleted later
//   preview: loading --image--> shown;  loading --5th error--> "No preview"
class hcFileDetailDialog : public QWidget
{
    Q_OBJECT

public:
    hcFileDetailDialog(
        treeModel *model, const QModelIndex &index, treeItem *item, int width, int height, QWidget *parent);
    ~hcFileDetailDialog() override;

    QModelIndex currentIndex() const { return m_current; }
    int retries() const { return m_retries; }
    QList<QAction *> actions() const { return m_actions; }

signals:
    void startDownloading(QModelIndex index);
    void startSharing(QModelIndex index, treeItem *item);
    void stopSharing(QModelIndex index, treeItem *item);
    void loadRevisions(QString path, QModelIndex index);
    void closedByUser();

public slots:
    void modelRefreshed(const QModelIndex &index);
    void gotWMImage(const QString &uri, const QString &md5);
    // The close button; the restore page closes the details the same way.
    void on_pushButton_clicked();

private slots:
    void downloadClicked(int row);
    void shareClicked(int row);
    void on_nextButton_clicked();
    void on_prevButton_clicked();
    void start_animation();
    void animation_slot();
    void stop_animation();
    void start_initial_animation();
    void initial_animation_slot();
    void stop_initial_animation();
    void isNextLoaded();
    void isPreviousLoaded();
    void errorLoadingImage(const QString &uri, const QString &md5, const QString &errorString);
    void doubleClickedImage();
    void contextMenuRequested(const QPoint &pos);
    void fullscreenclosedbyuser();

private:
    void buildForm();
    void centre(int width, int height, int panelHeight);
    void setIndex(const QModelIndex &index);
    QString keyOf(treeItem *item) const;
    QModelIndex previewableSibling(int step) const;
    void navigate(int step);
    void prefetch(int step);
    void close(bool andDelete = true);
    // Starts (once) the 100 ms timer of a dots animation.
    void startDotsTimer(QTimer *&timer, void (hcFileDetailDialog::*slot)());

    treeModel *m_model;
    QPointer<treeItem> m_item; // null once the tree drops the node
    QPersistentModelIndex m_current;
    hcModelFilterProxy *m_proxy;
    int m_dotsBaseLength = 0;
    QTimer *m_animationTimer = nullptr;
    int m_initialDotsBaseLength = 0;
    QTimer *m_initialAnimationTimer = nullptr;
    int m_retries = 0;
    bool m_closed = false;
    QList<QAction *> m_actions;

    QWidget *m_failframe;
    QWidget *m_frame;
    QLabel *m_filename;
    QLabel *m_filepath;
    HLabelButton *m_preview;
    QWidget *m_navigation;
    QPushButton *m_prev;
    QPushButton *m_next;
    QLabel *m_loading;
    QLabel *m_versionHistory;
    QLabel *m_fiveLatest;
    QLabel *m_loadingRevisions;
    QTableView *m_table;
    QPushButton *m_close;
};
