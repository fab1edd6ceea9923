#pragma once

#include "error.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

// The process-wide collector of errors that engine components meet. Each
// code is announced as new_error the first time it is reported in a run and
// as repeat_error afterwards; only the code decides, not the text.
//
// The signals are emitted after the hub's lock is released, so a receiver
// connected directly may report again.
class Errorhub : public QObject
{
    Q_OBJECT

public:
    // Created on first use; the creating thread becomes the hub's thread.
    static std::shared_ptr<Errorhub> instance();

    void reportError(Error error, const QString &context);
    void reportError(const QString &context, const Error &error) { reportError(error, context); }
    // Logs "key [detail]"; neither counts nor announces.
    void logError(const QString &key, const QByteArray &detail);

    // How often a code was reported in this run.
    int reportCount(Error::ErrorType code) const;

signals:
    void new_error(Error err, QString context);
    void repeat_error(Error err, QString context);

private:
    Errorhub() = default;

    QHash<Error::ErrorType, int> m_counts;
};
