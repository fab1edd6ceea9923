#pragma once

#include <QMainWindow>
#include <QPersistentModelIndex>

class QLabel;
class treeItem;
class treeModel;

// A full-screen window with one file's preview: the large thumbnail at once,
// then the full-size picture when the file is an image. Any click, Escape or
// closing the window emits closedByUser and ends the window.
class HFullScreenImageViewer : public QMainWindow
{
    Q_OBJECT

public:
    HFullScreenImageViewer(
        const QModelIndex &index, treeModel *model, treeItem *item, QWidget *parent = nullptr);

signals:
    void closedByUser();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void gotImage(const QString &uri, const QString &md5);
    void originalLoaded(const QString &md5);

private:
    void show(const QString &md5, int size);
    void leave();

    QPersistentModelIndex m_index;
    QString m_md5;
    QString m_key;
    int m_shown = 0;
    bool m_left = false;
    QLabel *m_picture;
};
