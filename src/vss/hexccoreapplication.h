#pragma once

#include <QCoreApplication>

// The service's application: an exception that escapes an event handler is
// logged and announced instead of ending the process.
class HExcCoreApplication : public QCoreApplication
{
    Q_OBJECT
public:
    HExcCoreApplication(int &argc, char **argv);
    ~HExcCoreApplication() override;

    bool notify(QObject *receiver, QEvent *event) override;

signals:
    void socketInUse();
};
