// Linked into every test program of a thread-checker build. The
// distribution's Qt is not instrumented, so the checker cannot see that a
// queued call, a posted slot call or a deferred delete hands the poster's
// work to the receiving thread, nor what Qt's locks order. These hooks name
// those hand-overs:
// - a thread releases on the sender before a signal is delivered anywhere
//   and again once its queued calls are posted, and on the receiver when our code calls invokeMethod or
//   deleteLater; a thread about to deliver such an event acquires on its sender and receiver;
// - a functor posted by invokeMethod to another thread ends its call by a
//   release that the poster's free of the functor acquires (a blocking call
//   frees it in the poster once the receiver let it go);
// - QMutex, QReadWriteLock, QWaitCondition and QSemaphore, as our code calls
//   them, acquire and release on the lock; QThread::wait() acquires what the
//   thread released when it emitted finished();
// - a function our code gives the thread pool starts with an acquire of what
//   the giver released; a future's result store is freed by the last holder
//   of its results, after what every other holder released (as a shared
//   pointer's count does);
// - the threads Qt WebEngine starts for Chromium are not looked at.
// Each wrapper forwards to Qt's own function. The signal spies stay
// registered when QtTest's run ends.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFutureInterface>
#include <QMutex>
#include <QReadWriteLock>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QWaitCondition>
#include <QtCore/private/qobject_p.h>

#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <pthread.h>

extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();

namespace {

// A sender may be deleted on its own thread while its queued call is on the
// way, and the checker drops its record of a freed address meanwhile: an
// acquire racing that crashes the checker. The hand-over to the receiver is
// therefore named on a slot that is never freed, one per sender address, so
// two senders never share a hand-over that did not happen. The table is read
// and written with relaxed atomics only: those order nothing for the checker,
// so the table itself hides no race.
constexpr size_t SenderSlots = size_t(1) << 20;
std::atomic<const void *> senderKeys[SenderSlots];
char senderSlots[SenderSlots];
char overflowSlot;

void *senderSlot(const QObject *sender)
{
    size_t at = (quintptr(sender) >> 4) * 0x9E3779B97F4A7C15ull % SenderSlots;
    for (size_t probes = 0; probes < SenderSlots; ++probes, at = (at + 1) % SenderSlots) {
        const void *key = senderKeys[at].load(std::memory_order_relaxed);
        if (key == sender)
            return &senderSlots[at];
        if (!key) {
            const void *expected = nullptr;
            if (senderKeys[at].compare_exchange_strong(
                    expected, sender, std::memory_order_relaxed, std::memory_order_relaxed)
                || expected == sender)
                return &senderSlots[at];
        }
    }
    // Over a million senders in one run: they share one slot from then on.
    return &overflowSlot;
}

// A set of signal spies another registers (QtTest's signal dumper, for -vs):
// called after ours.
std::atomic<QSignalSpyCallbackSet *> chained { nullptr };

void signalBegins(QObject *sender, int index, void **args)
{
    __tsan_release(sender);
    __tsan_release(senderSlot(sender));
    if (QSignalSpyCallbackSet *other = chained.load(std::memory_order_relaxed))
        if (other->signal_begin_callback)
            other->signal_begin_callback(sender, index, args);
}

void slotBegins(QObject *receiver, int index, void **args)
{
    if (QSignalSpyCallbackSet *other = chained.load(std::memory_order_relaxed))
        if (other->slot_begin_callback)
            other->slot_begin_callback(receiver, index, args);
}

void slotEnds(QObject *receiver, int index)
{
    if (QSignalSpyCallbackSet *other = chained.load(std::memory_order_relaxed))
        if (other->slot_end_callback)
            other->slot_end_callback(receiver, index);
}

// Again once the queued calls are posted, so the copies of their arguments
// are covered when the receiver runs late (a receiver that ran before this
// meets the copy helper's suppression, its stack still fresh). The sender
// may be gone by now: only its never-freed slot is named.
void signalEnds(QObject *sender, int index)
{
    __tsan_release(senderSlot(sender));
    if (QSignalSpyCallbackSet *other = chained.load(std::memory_order_relaxed))
        if (other->signal_end_callback)
            other->signal_end_callback(sender, index);
}

bool eventArrives(void **data)
{
    QObject *receiver = static_cast<QObject *>(data[0]);
    QEvent *event = static_cast<QEvent *>(data[1]);
    if (event->type() == QEvent::MetaCall) {
        if (const QObject *sender = static_cast<QAbstractMetaCallEvent *>(event)->sender())
            __tsan_acquire(senderSlot(sender));
        __tsan_acquire(receiver);
    } else if (event->type() == QEvent::DeferredDelete) {
        __tsan_acquire(receiver);
    }
    return false; // deliver as usual
}

QSignalSpyCallbackSet callbacks = { signalBegins, slotBegins, signalEnds, slotEnds };

const bool installed = [] {
    qt_register_signal_spy_callbacks(&callbacks);
    QInternal::registerCallback(QInternal::EventNotifyCallback, eventArrives);
    return true;
}();

template <typename F> F realQt(const char *symbol)
{
    void *found = dlsym(RTLD_NEXT, symbol);
    if (!found)
        qFatal("thread-checker hooks: %s not found in Qt", symbol);
    return reinterpret_cast<F>(found);
}

} // namespace

// QtTest's clean-up at the end of qExec unregisters the signal spies (its
// dumper's), which took ours away from everything that runs later: a test
// object's destructor that stops threads and frees what they used. Ours stay
// registered; another set is called after them.
void qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *set)
{
    static const auto real = realQt<void (*)(QSignalSpyCallbackSet *)>(
        "_Z32qt_register_signal_spy_callbacksP21QSignalSpyCallbackSet");
    if (set != &callbacks)
        chained.store(set, std::memory_order_relaxed);
    real(&callbacks);
}

namespace {

// Chromium, inside Qt WebEngine, runs threads of its own that run only its
// code, ordered by its own uninstrumented locks and atomics. What they share
// they copy through libstdc++, where no suppression can tell Chromium's
// strings from ours. The checker therefore ignores the threads Qt WebEngine
// starts, from their first instruction to their end (a thread must not end
// while ignored); none of our code runs on them.
struct IgnoredStart
{
    void *(*start)(void *);
    void *arg;
};

struct ThreadIgnore
{
    bool ignoring = false;
    ~ThreadIgnore()
    {
        if (ignoring)
            __tsan_ignore_thread_end();
    }
};

void *ignoredThread(void *given)
{
    const IgnoredStart start = *static_cast<IgnoredStart *>(given);
    delete static_cast<IgnoredStart *>(given);
    thread_local ThreadIgnore ignore;
    __tsan_ignore_thread_begin();
    ignore.ignoring = true;
    return start.start(start.arg);
}

bool startedByWebEngine(void *caller)
{
    Dl_info info;
    return dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "/libQt5WebEngineCore.so");
}

using PthreadCreate = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

PthreadCreate realPthreadCreate()
{
    static const auto real = reinterpret_cast<PthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

// Its own frame, so that the suppressions can name these threads' leaks
// (Chromium leaves some unjoined at exit) and nothing else.
__attribute__((noinline)) int startIgnoredThread(
    pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    auto *given = new IgnoredStart { start, arg };
    const int error = realPthreadCreate()(thread, attr, ignoredThread, given);
    if (error)
        delete given;
    return error;
}

} // namespace

extern "C" int pthread_create(
    pthread_t *thread, const pthread_attr_t *attr, void *(*start)(void *), void *arg)
{
    if (startedByWebEngine(__builtin_return_address(0)))
        return startIgnoredThread(thread, attr, start, arg);
    return realPthreadCreate()(thread, attr, start, arg);
}

bool QMetaObject::invokeMethod(QObject *obj, const char *member, Qt::ConnectionType type,
    QGenericReturnArgument ret, QGenericArgument val0, QGenericArgument val1, QGenericArgument val2,
    QGenericArgument val3, QGenericArgument val4, QGenericArgument val5, QGenericArgument val6,
    QGenericArgument val7, QGenericArgument val8, QGenericArgument val9)
{
    using Real = bool (*)(QObject *, const char *, Qt::ConnectionType, QGenericReturnArgument,
        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument,
        QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument, QGenericArgument);
    static const Real real
        = realQt<Real>("_ZN11QMetaObject12invokeMethodEP7QObjectPKcN2Qt14ConnectionTypeE22"
                       "QGenericReturnArgument16QGenericArgumentS7_S7_S7_S7_S7_S7_S7_S7_S7_");
    // Queued, the call reads the receiver to look the slot up before it posts
    // the call, and the receiver's thread may run it and free the receiver
    // before this returns: no release after the call can cover those reads,
    // which are Qt's own, so they are not looked at. A direct call runs the
    // slot here and stays checked.
    const bool queued = type == Qt::QueuedConnection || type == Qt::BlockingQueuedConnection
        || (type == Qt::AutoConnection && obj && obj->thread() != QThread::currentThread());
    __tsan_release(obj);
    if (queued)
        __tsan_ignore_thread_begin();
    const bool done
        = real(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
    if (queued)
        __tsan_ignore_thread_end();
    __tsan_release(obj);
    return done;
}

namespace {

// A functor handed to invokeMethod. Posted to another thread, it is called
// there and freed by whoever lets it go last: for a blocking call, the poster,
// once Qt's (uninstrumented) semaphore says the call is over. The wrapper
// names the end of each call on itself, and its free acquires that first, so
// the free is ordered after the receiver's reads of the functor's captures.
class HandedOverSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit HandedOverSlot(QtPrivate::QSlotObjectBase *inner)
        : QSlotObjectBase(&impl)
        , m_inner(inner)
    {
    }

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *wrapper = static_cast<HandedOverSlot *>(self);
        switch (which) {
        case Call:
            wrapper->m_inner->call(receiver, args);
            __tsan_release(wrapper);
            break;
        case Destroy:
            __tsan_acquire(wrapper);
            wrapper->m_inner->destroyIfLastRef();
            delete wrapper;
            break;
        case Compare:
            *ret = wrapper->m_inner->compare(args);
            break;
        }
    }

    QtPrivate::QSlotObjectBase *m_inner;
};

} // namespace

bool QMetaObject::invokeMethodImpl(
    QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, void *ret)
{
    using Real = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static const Real real
        = realQt<Real>("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14"
                       "ConnectionTypeEPv");
    // Qt takes over the caller's reference to the functor, and so to its wrapper.
    auto *wrapper = new HandedOverSlot(slot);
    __tsan_release(object);
    const bool done = real(object, wrapper, type, ret);
    __tsan_release(object);
    return done;
}

// The thread pool hands a function to one of its threads under its own
// (uninstrumented) lock: the function given is wrapped in one that first
// acquires what the giver released on the wrapper. The wrapper is too large
// for std::function to hold in place, so it keeps its address from the
// giver's release to its own end, and its address is its key: the pool's
// thread reads nothing of it before the acquire.
namespace {

struct PoolCall
{
    std::function<void()> function;

    void operator()()
    {
        __tsan_acquire(this);
        function();
    }
};
static_assert(sizeof(PoolCall) > 2 * sizeof(void *), "held on the heap by std::function");

std::function<void()> handedToPool(std::function<void()> function)
{
    std::function<void()> wrapped = PoolCall { std::move(function) };
    __tsan_release(wrapped.target<PoolCall>());
    return wrapped;
}

} // namespace

void QThreadPool::start(std::function<void()> functionToRun, int priority)
{
    using Real = void (*)(QThreadPool *, std::function<void()>, int);
    static const Real real = realQt<Real>("_ZN11QThreadPool5startESt8functionIFvvEEi");
    real(this, handedToPool(std::move(functionToRun)), priority);
}

bool QThreadPool::tryStart(std::function<void()> functionToRun)
{
    using Real = bool (*)(QThreadPool *, std::function<void()>);
    static const Real real = realQt<Real>("_ZN11QThreadPool8tryStartESt8functionIFvvEE");
    return real(this, handedToPool(std::move(functionToRun)));
}

// A future's results are freed by the last QFutureInterface<T> to let go of
// them, in whichever thread that is. Each letting go releases on the future
// (named by its mutex, which lives as long as the future's state) and the
// last one acquires, as a shared pointer's count would.
bool QFutureInterfaceBase::derefT() const
{
    static const auto real
        = realQt<bool (*)(const QFutureInterfaceBase *)>("_ZNK20QFutureInterfaceBase6derefTEv");
    QMutex *const state = mutex();
    __tsan_release(state);
    const bool held = real(this);
    if (!held)
        __tsan_acquire(state);
    return held;
}

void QObject::deleteLater()
{
    using Real = void (*)(QObject *);
    static const Real real = realQt<Real>("_ZN7QObject11deleteLaterEv");
    __tsan_release(this);
    real(this);
}

// Locks. The checker sees the inline fast paths of QBasicMutex (atomics on
// the mutex word, which is its address); everything in Qt's library is named
// here on the same address.
void QMutex::lock()
{
    static const auto real = realQt<void (*)(QMutex *)>("_ZN6QMutex4lockEv");
    real(this);
    __tsan_acquire(this);
}

bool QMutex::tryLock(int timeout)
{
    static const auto real = realQt<bool (*)(QMutex *, int)>("_ZN6QMutex7tryLockEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QMutex::unlock() noexcept
{
    static const auto real = realQt<void (*)(QMutex *)>("_ZN6QMutex6unlockEv");
    __tsan_release(this);
    real(this);
}

bool QBasicMutex::lockInternal(int timeout)
{
    static const auto real = realQt<bool (*)(QBasicMutex *, int)>("_ZN11QBasicMutex12lockInternalEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

void QBasicMutex::lockInternal()
{
    static const auto real = realQt<void (*)(QBasicMutex *)>("_ZN11QBasicMutex12lockInternalEv");
    real(this);
    __tsan_acquire(this);
}

void QBasicMutex::unlockInternal() noexcept
{
    static const auto real = realQt<void (*)(QBasicMutex *)>("_ZN11QBasicMutex14unlockInternalEv");
    __tsan_release(this);
    real(this);
}

void QReadWriteLock::lockForRead()
{
    static const auto real = realQt<void (*)(QReadWriteLock *)>("_ZN14QReadWriteLock11lockForReadEv");
    real(this);
    __tsan_acquire(this);
}

void QReadWriteLock::lockForWrite()
{
    static const auto real = realQt<void (*)(QReadWriteLock *)>("_ZN14QReadWriteLock12lockForWriteEv");
    real(this);
    __tsan_acquire(this);
}

bool QReadWriteLock::tryLockForRead(int timeout)
{
    static const auto real = realQt<bool (*)(QReadWriteLock *, int)>("_ZN14QReadWriteLock14tryLockForReadEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

bool QReadWriteLock::tryLockForWrite(int timeout)
{
    static const auto real
        = realQt<bool (*)(QReadWriteLock *, int)>("_ZN14QReadWriteLock15tryLockForWriteEi");
    const bool locked = real(this, timeout);
    if (locked)
        __tsan_acquire(this);
    return locked;
}

bool QReadWriteLock::tryLockForRead()
{
    return tryLockForRead(0);
}

bool QReadWriteLock::tryLockForWrite()
{
    return tryLockForWrite(0);
}

void QReadWriteLock::unlock()
{
    static const auto real = realQt<void (*)(QReadWriteLock *)>("_ZN14QReadWriteLock6unlockEv");
    __tsan_release(this);
    real(this);
}

bool QWaitCondition::wait(QMutex *mutex, QDeadlineTimer deadline)
{
    static const auto real = realQt<bool (*)(QWaitCondition *, QMutex *, QDeadlineTimer)>(
        "_ZN14QWaitCondition4waitEP6QMutex14QDeadlineTimer");
    __tsan_release(mutex);
    const bool woken = real(this, mutex, deadline);
    __tsan_acquire(mutex);
    return woken;
}

bool QWaitCondition::wait(QMutex *mutex, unsigned long time)
{
    static const auto real
        = realQt<bool (*)(QWaitCondition *, QMutex *, unsigned long)>("_ZN14QWaitCondition4waitEP6QMutexm");
    __tsan_release(mutex);
    const bool woken = real(this, mutex, time);
    __tsan_acquire(mutex);
    return woken;
}

void QSemaphore::acquire(int n)
{
    static const auto real = realQt<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7acquireEi");
    real(this, n);
    __tsan_acquire(this);
}

bool QSemaphore::tryAcquire(int n)
{
    static const auto real = realQt<bool (*)(QSemaphore *, int)>("_ZN10QSemaphore10tryAcquireEi");
    const bool got = real(this, n);
    if (got)
        __tsan_acquire(this);
    return got;
}

bool QSemaphore::tryAcquire(int n, int timeout)
{
    static const auto real = realQt<bool (*)(QSemaphore *, int, int)>("_ZN10QSemaphore10tryAcquireEii");
    const bool got = real(this, n, timeout);
    if (got)
        __tsan_acquire(this);
    return got;
}

void QSemaphore::release(int n)
{
    static const auto real = realQt<void (*)(QSemaphore *, int)>("_ZN10QSemaphore7releaseEi");
    __tsan_release(this);
    real(this, n);
}

bool QThread::wait(QDeadlineTimer deadline)
{
    static const auto real = realQt<bool (*)(QThread *, QDeadlineTimer)>("_ZN7QThread4waitE14QDeadlineTimer");
    const bool ended = real(this, deadline);
    if (ended)
        __tsan_acquire(this);
    return ended;
}

bool QThread::wait(unsigned long time)
{
    static const auto real = realQt<bool (*)(QThread *, unsigned long)>("_ZN7QThread4waitEm");
    const bool ended = real(this, time);
    if (ended)
        __tsan_acquire(this);
    return ended;
}
