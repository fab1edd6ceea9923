// Renders the wizard's drawings (SVG) into the PNG images it shows:
//   entryway-art <input.svg> <output.png> <width>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

int main(int argc, char *argv[])
{
    if (argc != 4)
        return 2;
    // Must come before the QGuiApplication, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    const int width = QByteArray(argv[3]).toInt();
    if (!svg.isValid() || width <= 0)
        return 1;
    // A 200x100 drawing at width 400 becomes 400x200. Height is capped at four widths, so 100x800
    // becomes 200x1600, narrower than asked.
    const QSize size = svg.defaultSize().scaled(width, width * 4, Qt::KeepAspectRatio);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    svg.render(&painter);
    painter.end();
    return image.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
