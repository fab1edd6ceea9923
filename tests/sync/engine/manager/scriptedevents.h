/*
 * Replaces real sync work with events that do nothing until a test ends them. A factory method
 * builds an event, addEvent() takes ownership, notes its text and starts it if nothing is running.
 * The test may then call fail() on the running event, and finish() hands it out through
 * eventFinished. From that moment the queue no longer owns the event, and the next one starts when
 * pushNextEvent() or addEvent() is called, not by itself.
 */
#pragma once

#include "eventapi/syncevent.h"
#include "eventapi/synceventfactory.h"
#include "eventapi/synceventqueue.h"

#include <QPointer>
#include <QStringList>

#include <memory>

// Events, a queue and a factory whose outcome each test scripts. Every event
// describes itself as its kind and arguments ("upload /r/a.txt"), and the
// queue records every event it was given in that form.
class ScriptedEvent : public HSync::SyncEvent
{
public:
    // Local origin is the default; events that stem from the server pass false.
    ScriptedEvent(int type, const QString &text, const HUuid &uuid = HUuid(), bool local = true)
        : m_type(type)
        , m_text(text)
        , m_uuid(uuid)
        , m_local(local)
    {
    }

    QString describe() const override { return m_text; }
    int type() const override { return m_type; }
    bool isLocalOrigin() const override { return m_local; }
    HUuid uuid() const override { return m_uuid; }
    bool succeeded() const override { return m_ok; }
    bool authFailed() const override { return m_authFailed; }
    Error error() const override { return m_error; }
    QList<SyncActivity> activities() const override { return m_activities; }
    // Exact match only: holding a folder's path does not cover the files below it.
    bool holdsPath(const QString &path) const override { return paths.contains(path); }
    bool addPath(const QString &path) override
    {
        // A path is held once. Adding the same one again returns false and leaves the list as it
        // was.
        if (paths.contains(path))
            return false;
        paths << path;
        return true;
    }
    // Only noted: the path stays in paths, so holdsPath() still finds it afterwards.
    void cancelPath(const QString &path) override { cancelled << path; }
    bool coversPathHook(const QString &path) const override { return paths.contains(path); }
    bool coversPathPair(const QString &path, const QString &newPath) const override
    {
        // Order matters: a move from a to b matches (a, b) but not (b, a), and an event with one
        // or three paths matches no pair.
        return paths.size() == 2 && paths.at(0) == path && paths.at(1) == newPath;
    }

    // Must be called before finish(), because the outcome is read by whoever receives the signal.
    // An event counts as successful until then, and nothing sets it back.
    void fail(Error error = Error(Error::UnkownError, QStringLiteral("scripted")), bool auth = false)
    {
        m_ok = false;
        m_error = error;
        m_authFailed = auth;
    }

    QStringList paths;
    QStringList cancelled;
    // Set to false to make the queue's abort() leave this event running.
    bool abortable = true;
    QList<SyncActivity> m_activities;

private:
    int m_type;
    QString m_text;
    HUuid m_uuid;
    bool m_local;
    bool m_ok = true;
    bool m_authFailed = false;
    Error m_error;
};

class ScriptedQueue : public HSync::SyncEventQueue
{
public:
    explicit ScriptedQueue(HSync::SyncEventFactory *factory)
        : m_factory(factory)
    {
    }
    // An event handed out by finish() is no longer in either place, so it is not deleted twice.
    ~ScriptedQueue() override
    {
        qDeleteAll(m_queued);
        delete m_current;
    }

    bool addEvent(HSync::SyncEvent *event) override
    {
        added << event->describe();
        // The cast is unchecked, so the queue accepts only events derived from ScriptedEvent.
        m_queued << static_cast<ScriptedEvent *>(event);
        // On an idle queue the new event becomes the current one at once and does not show up in
        // queued().
        pushNextEvent();
        return true;
    }
    bool pushNextEvent() override
    {
        // One event runs at a time; false also means that nothing was waiting.
        if (m_current || m_queued.isEmpty())
            return false;
        m_current = m_queued.takeFirst();
        return true;
    }
    bool isBusy() const override { return m_current != nullptr; }
    HSync::SyncEvent *currentEvent() const override { return m_current; }
    bool hasQueuedEvents() const override { return !m_queued.isEmpty(); }
    // Looks at waiting events alone; a local confirmation that is already running does not count.
    bool hasQueuedLocalConfirm() const override
    {
        for (auto *ev : m_queued)
            if (ev->type() == HSync::SyncEvent::ConfirmLocalState)
                return true;
        return false;
    }
    HSync::SyncEvent *queuedUploadEvent() const override
    {
        for (auto *ev : m_queued)
            if (ev->type() == HSync::SyncEvent::Upload)
                return ev;
        return nullptr;
    }
    bool isConfirming() const override
    {
        // A running event decides alone: with an upload running and a confirmation waiting the
        // answer is false.
        const HSync::SyncEvent *first
            = m_current ? m_current : (m_queued.isEmpty() ? nullptr : m_queued.first());
        return first && first->type() == HSync::SyncEvent::ConfirmState;
    }
    bool currentEventCovers(const QString &path) const override
    {
        // A confirmation made by the factory holds no paths, so it covers nothing until some are
        // added.
        return m_current
            && (m_current->type() == HSync::SyncEvent::Upload
                || m_current->type() == HSync::SyncEvent::ConfirmState)
            && m_current->holdsPath(path);
    }
    bool deleteCovers(const QString &path) const override { return recentDeletes.contains(path); }
    bool hasMoveCovering(const QString &path) const override
    {
        // Either end of a move matches, since localMove() stores both paths.
        if (m_current && m_current->type() == HSync::SyncEvent::Move && m_current->holdsPath(path))
            return true;
        for (auto *ev : m_queued)
            if (ev->type() == HSync::SyncEvent::Move && ev->holdsPath(path))
                return true;
        return false;
    }
    void resetToConfirm(const HUuid &uuid) override
    {
        // A confirmation that runs or is next in line is enough; whatever waits behind it is then
        // kept too.
        if (isConfirming())
            return;
        qDeleteAll(m_queued);
        m_queued.clear();
        // The running event is left alone, so the confirmation waits behind it, or starts at once
        // when there is none.
        addEvent(m_factory->confirmState(uuid));
    }
    bool abort() override
    {
        // Waiting events are dropped even when the running one refuses and the result is false.
        qDeleteAll(m_queued);
        m_queued.clear();
        if (m_current && !m_current->abortable)
            return false;
        delete m_current;
        m_current = nullptr;
        return true;
    }

    ScriptedEvent *current() const { return m_current; }
    // The list is a copy, but its events still belong to the queue.
    QList<ScriptedEvent *> queued() const { return m_queued; }
    // Reports the running event finished, as the real queue does.
    void finish()
    {
        ScriptedEvent *ev = m_current;
        // Cleared before the signal, so that a receiver finds the queue idle and can push the next
        // event from inside its handler.
        m_current = nullptr;
        if (ev)
            emit eventFinished(ev);
    }

    QStringList added;
    QStringList recentDeletes;

private:
    // Borrowed; used by resetToConfirm() to make its event.
    HSync::SyncEventFactory *m_factory;
    QList<ScriptedEvent *> m_queued;
    ScriptedEvent *m_current = nullptr;
};

class ScriptedFactory : public HSync::SyncEventFactory
{
public:
    std::shared_ptr<HSync::SyncEventQueue> makeQueue(std::shared_ptr<HSync::hsynccontext>, int) override
    {
        auto made = std::make_shared<ScriptedQueue>(this);
        queue = made.get();
        return made;
    }
    HSync::SyncEvent *upload(const QString &path, bool force) override
    {
        auto *ev = new ScriptedEvent(HSync::SyncEvent::Upload,
            QStringLiteral("upload %1%2").arg(path, force ? QStringLiteral(" force") : QString()));
        // Recorded so that currentEventCovers() can match this upload while it runs.
        ev->paths << path;
        return ev;
    }
    HSync::SyncEvent *localDelete(const QString &path) override
    {
        return new ScriptedEvent(HSync::SyncEvent::LocalDelete, QStringLiteral("delete %1").arg(path));
    }
    HSync::SyncEvent *localMove(const QString &from, const QString &to, bool isDir) override
    {
        auto *ev = new ScriptedEvent(HSync::SyncEvent::Move,
            QStringLiteral("move %1 %2%3").arg(from, to, isDir ? QStringLiteral(" dir") : QString()));
        // Source first, then target: coversPathPair() depends on this order.
        ev->paths << from << to;
        return ev;
    }
    HSync::SyncEvent *localFolderAdded(const QString &path) override
    {
        return new ScriptedEvent(HSync::SyncEvent::LocalFolderAdded, QStringLiteral("folder %1").arg(path));
    }
    HSync::SyncEvent *restore(const HUuid &uuid, const QString &remotePath) override
    {
        return new ScriptedEvent(HSync::SyncEvent::Restore,
            QStringLiteral("restore %1 %2").arg(uuid.toString(), remotePath), uuid, false);
    }
    HSync::SyncEvent *confirmState(const HUuid &uuid) override
    {
        return new ScriptedEvent(
            HSync::SyncEvent::ConfirmState, QStringLiteral("confirm %1").arg(uuid.toString()), uuid, false);
    }
    HSync::SyncEvent *confirmLocalState(const HUuid &uuid) override
    {
        return new ScriptedEvent(HSync::SyncEvent::ConfirmLocalState,
            QStringLiteral("localconfirm %1").arg(uuid.toString()), uuid, false);
    }

    HSync::SyncEvent *blockedUpload(const QStringList &paths) override
    {
        auto *ev = new ScriptedEvent(
            HSync::SyncEvent::Upload, QStringLiteral("blocked upload ") + paths.join(' '));
        // One event stands for the whole list and holds each path of it.
        ev->paths = paths;
        return ev;
    }
    HSync::SyncEvent *blockedDownload(const QVector<SyncManagerMessage::SyncFile> &files) override
    {
        // The text carries only the number of files, not their names.
        return new ScriptedEvent(
            HSync::SyncEvent::Download, QStringLiteral("blocked download %1").arg(files.size()));
    }

    // Null until makeQueue() has run, which tells a test that no queue was asked for. A later call
    // replaces it.
    ScriptedQueue *queue = nullptr;
};
