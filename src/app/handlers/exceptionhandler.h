#pragma once

#include <QObject>
#include <QString>

class Exception;

// A handler takes one kind of exception and works until its cause is
// resolved, then reports the outcome.
class ExceptionHandler : public QObject
{
    Q_OBJECT
public:
    // 0 resolved; 2 the new sign-in failed; 3 reset asked; 4 another user signed in.
    typedef qint32 ExceptionOutcome;

    explicit ExceptionHandler(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    QString name() const { return m_name; }

    virtual bool canHandle(Exception *exception) = 0;
    // Takes ownership of exception.
    virtual void handle(Exception *exception) = 0;
    virtual bool isHandling(int type) = 0;

signals:
    void outcome(ExceptionHandler::ExceptionOutcome outcome);
    void outcome();

protected:
    QString m_name = QStringLiteral("ExceptionHandler");
};
