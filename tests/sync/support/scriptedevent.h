/*
 * Stands in for a real event so that a test can steer and observe whatever runs it. Public fields
 * set the answers beforehand, and counters show how often each question, start or abort came in.
 * Completion is signalled during start(), later through completeLater(), or only when the test
 * calls finish().
 */
#pragma once

#include "base/eventtype.h"
#include "base/habstractevent.h"

#include <QMetaObject>
#include <QStringList>
#include <functional>

namespace synctest {

// An event whose answers and completion are set per test.
// No Q_OBJECT: the tests' own sources are all that automoc sees.
class ScriptedEvent : public HSync::HAbstractEvent
{
public:
    enum class Completion { Queued, InsideStart, Manual };

    explicit ScriptedEvent(const QString &name, int type = HSync::UploadEventType, HUuid uuid = HUuid())
        : HAbstractEvent(QStringLiteral("ScriptedEvent"))
        , name(name)
        , kind(type)
        , id(uuid)
    {
    }
    ~ScriptedEvent() override
    {
        if (onDestroyed)
            onDestroyed(name);
    }

    // Only the first call starts the event; a repeat returns false and leaves starts unchanged.
    bool start() override
    {
        if (isStarted())
            return false;
        markStarted();
        inStart = true;
        ++starts;
        // Receivers connected directly run before start() returns and see inStart as true. They
        // must not delete the event there, since inStart is written afterwards. Manual matches
        // neither branch.
        if (completion == Completion::InsideStart)
            emit eventCompleted();
        else if (completion == Completion::Queued)
            completeLater();
        // Still on the stack after the completion was signalled.
        inStart = false;
        return true;
    }
    // The event is marked aborted even when abortAnswer is false, and no completion is signalled
    // here.
    bool abortEvent() override
    {
        mAborted = true;
        ++aborts;
        return abortAnswer;
    }
    QString describe() const override { return name; }
    int type() const override { return kind; }
    bool stillNeeded() override
    {
        ++neededAsked;
        return needed;
    }
    bool isValid() const override
    {
        ++validAsked;
        return valid;
    }
    bool isLocalOrigin() const override { return true; }
    // Matches whole paths only: "/a" in covered does not cover "/a/b".
    bool coversPath(const QString &path) const override { return covered.contains(path); }
    HUuid uuid() const override { return id; }
    bool succeeded() const override { return true; }

    // Emits on every call without checking for a start or an earlier completion, so outside Manual
    // it can signal a second one.
    void finish() { emit eventCompleted(); }

    QString name;
    int kind;
    HUuid id;
    Completion completion = Completion::Queued;
    bool needed = true;
    bool valid = true;
    bool abortAnswer = true;
    bool inStart = false;
    int starts = 0;
    int aborts = 0;
    int neededAsked = 0;
    // Mutable because isValid() is const yet counts its calls.
    mutable int validAsked = 0;
    QStringList covered;
    std::function<void(const QString &)> onDestroyed;
};

} // namespace synctest
