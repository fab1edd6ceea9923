#pragma once

#include <QObject>
#include <QStringList>

class QSocketNotifier;
class VssServiceController;

// The service wrapper: reads the command line, runs the controller in the
// foreground, and turns the control commands sent to a running instance
// (-terminate, -pause, -resume) into signals it reacts to.
class ServiceShell : public QObject
{
    Q_OBJECT
public:
    explicit ServiceShell(QObject *parent = nullptr);
    ~ServiceShell() override;

    // The process's exit code.
    int run(const QStringList &arguments);

    static QString pidFilePath();

private slots:
    void readSignal();

private:
    int runService(const QStringList &arguments);
    int sendControl(int signalNumber);
    bool watchSignals();

    VssServiceController *m_controller = nullptr;
    QSocketNotifier *m_notifier = nullptr;
};
