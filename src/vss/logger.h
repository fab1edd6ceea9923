#pragma once

#include <QFile>
#include <QObject>
#include <QString>

// The one log file of the shadow-copy service, shared by the main thread
// and the request worker; every line is written whole under one mutex.
class Logger : public QObject
{
    Q_OBJECT
public:
    enum Component { Request = 0, Controller = 1, Server = 2, Core = 3, Vss = 4 };

    static void log(int component, const QString &message);

    // The private folder of the service: its log and its pid file live
    // there, never in a folder other users can write to.
    static QString folder();
    static QString filePath();

    static QString componentLabel(int component);

private:
    Logger();
    void write(int component, const QString &message);

    QFile m_file;
};
