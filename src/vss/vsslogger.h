#pragma once

#include <QObject>
#include <QString>

// The one log file of the shadow-copy service, shared by the main thread
// and the request worker; every line is written whole under one mutex.
// The file never grows past maxSize: at open and before every line an
// oversized log starts anew, and one that was deleted under the service
// (the main program trims it) is made again.
class Logger : public QObject
{
    Q_OBJECT
public:
    enum Component { Request = 0, Controller = 1, Server = 2, Core = 3, Vss = 4 };

    static constexpr qint64 maxSize = 5000000;

    static void log(int component, const QString &message);

    // The private folder of the service: its log and its pid file live
    // there, never in a folder other users can write to.
    static QString folder();
    static QString filePath();

    static QString componentLabel(int component);

private:
    Logger();
    ~Logger() override;
    bool open();
    void write(int component, const QString &message);

    int m_fd = -1;
};
