/*
 * Displays one picture on a black window, starting with the preview and moving up to the original
 * for images. The constructor shows what is cached and requests the rest, the loader's signals
 * lead back to show, and m_shown records the size reached so that quality never drops.
 */
#include "hfullscreenimageviewer.h"

#include "imageloader.h"
#include "treeitem.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>

HFullScreenImageViewer::HFullScreenImageViewer(
    const QModelIndex &index, treeModel *, treeItem *item, QWidget *parent)
    : QMainWindow(parent)
    , m_index(index)
    , m_md5(item->md5())
    , m_key(item->thumbnailKey())
    , m_picture(new QLabel(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("HFullScreenImageViewer"));
    setStyleSheet(QStringLiteral("background-color: black;"));
    m_picture->setAlignment(Qt::AlignCenter);
    setCentralWidget(m_picture);
    ImageLoader *loader = ImageLoader::instance();
    if (!loader)
        return;
    // Connected before the first load is requested.
    connect(loader, &ImageLoader::gotImage, this, &HFullScreenImageViewer::gotImage);
    connect(loader, &ImageLoader::originalLoaded, this, &HFullScreenImageViewer::originalLoaded);
    if (loader->isCached(m_md5, 2))
        show(m_md5, 2);
    else
        loader->load(m_key, m_md5, 2);
    // Only a picture is worth its full size; a video or PDF keeps its preview.
    if (item->mime().startsWith(QLatin1String("image/"))) {
        if (loader->isCached(m_md5, 3))
            show(m_md5, 3);
        else
            loader->load(m_key, m_md5, 3);
    }
}

// Ignores a size below the one on display: if 3 arrived first, a late 2 changes nothing. An empty
// pixmap leaves picture and m_shown as they are.
void HFullScreenImageViewer::show(const QString &md5, int size)
{
    ImageLoader *loader = ImageLoader::instance();
    if (!loader || size < m_shown)
        return;
    // Before the layout has run the label can be tiny, so at least 64 by 64 is asked for.
    const QPixmap picture = loader->pixmap(md5, size, m_picture->size().expandedTo(QSize(64, 64)));
    if (picture.isNull())
        return;
    m_shown = size;
    m_picture->setPixmap(picture);
}

void HFullScreenImageViewer::gotImage(const QString &uri, const QString &md5)
{
    if (uri == m_key && md5 == m_md5)
        show(md5, 2);
}

void HFullScreenImageViewer::originalLoaded(const QString &md5)
{
    // The full-size answer names the MD5, not the request key.
    if (md5 == m_md5)
        show(md5, 3);
}

void HFullScreenImageViewer::resizeEvent(QResizeEvent *event)
{
    // The pixmap was fetched for the old label size, so the same picture is fetched again for the
    // new one.
    QMainWindow::resizeEvent(event);
    const int shown = m_shown;
    m_shown = 0;
    if (shown)
        show(m_md5, shown);
}

// Emits once, even if several close events arrive.
void HFullScreenImageViewer::leave()
{
    if (m_left)
        return;
    m_left = true;
    emit closedByUser();
}

void HFullScreenImageViewer::keyPressEvent(QKeyEvent *event)
{
    // Modifiers are not checked, so the Ctrl+Return that opens the viewer from the dialog also
    // closes it.
    if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Return) {
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void HFullScreenImageViewer::mouseReleaseEvent(QMouseEvent *)
{
    close();
}

// Keys and clicks call close() and so pass through here, as does a close by the window system.
void HFullScreenImageViewer::closeEvent(QCloseEvent *event)
{
    leave();
    event->accept();
}
