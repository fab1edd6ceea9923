#pragma once

#include "notification.h"

#include <QCoreApplication>
#include <QString>

// The translated title and text of a notice.
class NotificationTranslator
{
    Q_DECLARE_TR_FUNCTIONS(NotificationTranslator)
public:
    static QString title(const notifications::notification &notice);
    static QString message(const notifications::notification &notice);
};
