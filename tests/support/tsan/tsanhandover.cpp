// Linked into every test program of a thread-checker build. The
// distribution's Qt is not instrumented, so the checker cannot see that a
// queued call, a posted slot call or a deferred delete hands the poster's
// work to the receiving thread, nor what Qt's locks order. These hooks name
// those hand-overs:
// - a thread releases on the sender before a signal is delivered anywhere
//   and again once its queued calls are posted, and on the receiver when our code calls invokeMethod or
//   deleteLater; a thread about to deliver such an event acquires on its sender and receiver;
// - a functor or slot handed to invokeMethod, a connection or a single-shot
//   timer: each call acquires its making, and its free acquires the end of
//   every call, wherever the last reference to it is let go;
// - QMutex, QReadWriteLock, QWaitCondition and QSemaphore, as our code calls
//   them, acquire and release on the lock; QThread::wait() acquires what the
//   thread released when it emitted finished();
// - the copies a queued call makes of its arguments are released, once
//   made, on what its receiver acquires;
// - a function or runnable our code gives the thread pool starts with an
//   acquire of what the giver released; a future's result store is freed by
//   the last holder of its results, after what every other holder released
//   (as a shared pointer's count does); what a task did before it reported
//   a result or its end is seen by whoever waits for that;
// - a descriptor Qt closes is seen closed;
// - the threads Qt WebEngine starts for Chromium are not looked at.
// Each wrapper forwards to Qt's own function. The signal spies stay
// registered when QtTest's run ends.
#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QFutureInterface>
#include <QMetaMethod>
#include <QMetaType>
#include <QMutex>
#include <QReadWriteLock>
#include <QRunnable>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QWaitCondition>
#include <QtCore/private/qobject_p.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <dlfcn.h>
#include <functional>
#include <pthread.h>
#include <utility>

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

// A queued call carries copies of its arguments, which the receiver reads
// and destroys. Qt makes them in the sending thread just before it posts
// the call, with the copy function a type registered (ours are instrumented;
// Qt's own types are not looked at). Registered types get a copy function
// that releases, once the copy is made, on what the receiver of the call
// under way acquires: a signal's sender slot while it is emitted, the
// receiver of a queued invokeMethod while that runs. Copies made outside
// those (a QVariant's) name nothing. Their destroy function acquires on the
// copy first.
thread_local void *copiesHandedTo = nullptr;

struct CopiesHandedTo
{
    void *const previous;
    explicit CopiesHandedTo(void *key)
        : previous(copiesHandedTo)
    {
        copiesHandedTo = key;
    }
    ~CopiesHandedTo() { copiesHandedTo = previous; }
};

// What copiesHandedTo was before each signal under way on this thread.
// Nothing to destroy: signals are emitted while a thread's own ends.
constexpr unsigned NestedEmissions = 256;
thread_local void *emissions[NestedEmissions];
thread_local unsigned emissionDepth = 0;

void signalBegins(QObject *sender, int index, void **args)
{
    __tsan_release(sender);
    __tsan_release(senderSlot(sender));
    if (emissionDepth < NestedEmissions)
        emissions[emissionDepth] = copiesHandedTo;
    ++emissionDepth;
    copiesHandedTo = senderSlot(sender);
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

// Again once the queued calls are posted, for a receiver that runs late.
// The sender may be gone by now: only its never-freed slot is named.
void signalEnds(QObject *sender, int index)
{
    __tsan_release(senderSlot(sender));
    if (emissionDepth > 0 && --emissionDepth < NestedEmissions)
        copiesHandedTo = emissions[emissionDepth];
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

constexpr size_t CopyFunctions = 2048;
std::atomic<QMetaType::Constructor> registeredCopies[CopyFunctions];
std::atomic<QMetaType::Destructor> registeredDestroys[CopyFunctions];
std::atomic<size_t> copyFunctionsUsed { 0 };

// A copy for a queued call is also released on its own address: a call
// that is never delivered (its receiver went first) destroys its copies
// with the event, where no delivery acquired anything.
template <size_t N> void *copyAndHandOver(void *where, const void *copy)
{
    void *const made = registeredCopies[N].load(std::memory_order_relaxed)(where, copy);
    if (copiesHandedTo) {
        __tsan_release(made);
        __tsan_release(copiesHandedTo);
    }
    return made;
}

template <size_t N> void destroyHandedOver(void *where)
{
    __tsan_acquire(where);
    registeredDestroys[N].load(std::memory_order_relaxed)(where);
}

struct CopyFunctionPair
{
    QMetaType::Constructor construct;
    QMetaType::Destructor destruct;
};

template <size_t... N>
constexpr std::array<CopyFunctionPair, sizeof...(N)> copyFunctions(std::index_sequence<N...>)
{
    return { { { &copyAndHandOver<N>, &destroyHandedOver<N> }... } };
}

constexpr std::array<CopyFunctionPair, CopyFunctions> handingCopies
    = copyFunctions(std::make_index_sequence<CopyFunctions>());

CopyFunctionPair handingOverCopies(QMetaType::Constructor construct, QMetaType::Destructor destruct)
{
    if (!construct || !destruct)
        return { construct, destruct };
    size_t used = copyFunctionsUsed.load(std::memory_order_relaxed);
    for (size_t at = 0; at < std::min(used, CopyFunctions); ++at)
        if (registeredCopies[at].load(std::memory_order_relaxed) == construct
            && registeredDestroys[at].load(std::memory_order_relaxed) == destruct)
            return handingCopies[at];
    used = copyFunctionsUsed.fetch_add(1, std::memory_order_relaxed);
    if (used >= CopyFunctions) {
        // Copies of the types beyond are named by nothing: reported.
        if (used == CopyFunctions)
            qWarning("thread-checker hooks: more than %zu types registered", CopyFunctions);
        return { construct, destruct };
    }
    registeredCopies[used].store(construct, std::memory_order_relaxed);
    registeredDestroys[used].store(destruct, std::memory_order_relaxed);
    return handingCopies[used];
}

} // namespace

int QMetaType::registerNormalizedType(const ::QByteArray &normalizedTypeName, Destructor destructor,
    Constructor constructor, int size, QMetaType::TypeFlags flags, const QMetaObject *metaObject)
{
    using Real = int (*)(
        const ::QByteArray &, Destructor, Constructor, int, QMetaType::TypeFlags, const QMetaObject *);
    static const Real real = realQt<Real>("_ZN9QMetaType22registerNormalizedTypeERK10QByteArrayPFvPvEPFS3_"
                                          "S3_PKvEi6QFlagsINS_8TypeFlagEEPK11QMetaObject");
    const CopyFunctionPair handing = handingOverCopies(constructor, destructor);
    return real(normalizedTypeName, handing.destruct, handing.construct, size, flags, metaObject);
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

// Qt closes descriptors inside its own library, where the checker ignores
// the call: a descriptor our code opened and gave to a QFile would stay open
// in its eyes, and whatever got the number next in another thread would seem
// to race with that open. Forwarded from here, every close is seen.
extern "C" int close(int fd)
{
    using Close = int (*)(int);
    static const auto real = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    return real(fd);
}

namespace {

// The method invokeMethod(obj, member, ...) calls, found as Qt finds it.
QMetaMethod slotNamed(const QObject *obj, const char *member, const QGenericArgument (&args)[10])
{
    if (!obj || !member || !*member)
        return QMetaMethod();
    QByteArray signature(member);
    signature += '(';
    for (const QGenericArgument &arg : args) {
        if (!arg.name() || !*arg.name())
            break;
        if (!signature.endsWith('('))
            signature += ',';
        signature += arg.name();
    }
    signature += ')';
    const QMetaObject *meta = obj->metaObject();
    int index = meta->indexOfMethod(signature.constData());
    if (index < 0)
        index = meta->indexOfMethod(QMetaObject::normalizedSignature(signature.constData()).constData());
    return index < 0 ? QMetaMethod() : meta->method(index);
}

} // namespace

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
    // Qt looks the slot up through the receiver's meta-object (our code)
    // before it posts the call, and the receiver's thread may run the call
    // and free the receiver before Qt returns: the slot is looked up here,
    // as Qt would, before the release, and called through QMetaMethod. Qt's
    // own call, for its warning, only where there is no such slot.
    const QGenericArgument args[] = { val0, val1, val2, val3, val4, val5, val6, val7, val8, val9 };
    const QMetaMethod method = slotNamed(obj, member, args);
    if (!method.isValid())
        return real(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
    __tsan_release(obj);
    // The copies of the arguments are handed to the receiver on its name.
    const CopiesHandedTo copies(obj);
    const bool done
        = method.invoke(obj, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
    __tsan_release(obj);
    return done;
}

namespace {

// A functor or slot handed to Qt: by invokeMethod, by a connection, by a
// single-shot timer. It is made in one thread, called in others and freed
// by whoever lets it go last (a connection's sender as it dies, the poster of
// a blocking call once Qt's uninstrumented semaphore says the call is over),
// all ordered by Qt's uninstrumented reference count. The wrapper names its
// making on one address, which every call acquires, and the end of each call
// on another, which the free acquires first: the free is ordered after every
// call's reads of the captures, and calls in different threads stay
// unordered between themselves, as they are.
class HandedOverSlot : public QtPrivate::QSlotObjectBase
{
public:
    explicit HandedOverSlot(QtPrivate::QSlotObjectBase *inner)
        : QSlotObjectBase(&impl)
        , m_inner(inner)
    {
        __tsan_release(&m_made);
    }

private:
    static void impl(int which, QSlotObjectBase *self, QObject *receiver, void **args, bool *ret)
    {
        auto *wrapper = static_cast<HandedOverSlot *>(self);
        switch (which) {
        case Call:
            __tsan_acquire(&wrapper->m_made);
            wrapper->m_inner->call(receiver, args);
            __tsan_release(wrapper);
            break;
        case Destroy:
            __tsan_acquire(&wrapper->m_made);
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
    char m_made = 0;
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

// A connection to a functor or a member function, made here and possibly
// called and dropped elsewhere: Qt takes over the caller's reference to the
// slot object, and so to its wrapper. Comparing (a disconnect by member
// function) reaches the wrapped object.
QMetaObject::Connection QObject::connectImpl(const QObject *sender, void **signal, const QObject *receiver,
    void **slot, QtPrivate::QSlotObjectBase *slotObject, Qt::ConnectionType type, const int *types,
    const QMetaObject *senderMetaObject)
{
    using Real = QMetaObject::Connection (*)(const QObject *, void **, const QObject *, void **,
        QtPrivate::QSlotObjectBase *, Qt::ConnectionType, const int *, const QMetaObject *);
    static const Real real = realQt<Real>("_ZN7QObject11connectImplEPKS_PPvS1_S3_PN9QtPrivate15"
                                          "QSlotObjectBaseEN2Qt14ConnectionTypeEPKiPK11QMetaObject");
    return real(sender, signal, receiver, slot, slotObject ? new HandedOverSlot(slotObject) : nullptr, type, types,
        senderMetaObject);
}

// A single-shot timer's functor runs in its context's thread, posted there
// by Qt itself (a zero interval) or by a timer Qt moves there.
void QTimer::singleShotImpl(
    int msec, Qt::TimerType timerType, const QObject *receiver, QtPrivate::QSlotObjectBase *slotObject)
{
    using Real = void (*)(int, Qt::TimerType, const QObject *, QtPrivate::QSlotObjectBase *);
    static const Real real
        = realQt<Real>("_ZN6QTimer14singleShotImplEiN2Qt9TimerTypeEPK7QObjectPN9QtPrivate15QSlotObjectBaseE");
    real(msec, timerType, receiver, slotObject ? new HandedOverSlot(slotObject) : nullptr);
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

// A runnable given to the pool (QtConcurrent::run gives its task so) goes
// in a wrapper of ours, whose run() acquires what the giver released on it
// and then runs the runnable, and frees it if it is to be freed once run.
// A wrapper the pool drops unrun (QThreadPool::clear) frees it likewise.
// QThreadPool::tryTake and cancel look for the runnable itself and no
// longer find it: our code uses neither.
class HandedOverRunnable : public QRunnable
{
public:
    explicit HandedOverRunnable(QRunnable *inner)
        : m_inner(inner)
    {
        setAutoDelete(true);
    }
    ~HandedOverRunnable() override
    {
        if (m_inner && m_inner->autoDelete())
            delete m_inner;
    }

    void run() override
    {
        __tsan_acquire(this);
        QRunnable *const inner = m_inner;
        m_inner = nullptr;
        const bool once = inner->autoDelete();
        inner->run();
        if (once)
            delete inner;
    }

    // Gives the runnable back unrun, for a start the pool refused.
    void giveBack() { m_inner = nullptr; }

private:
    QRunnable *m_inner;
};

// A QtConcurrent task names itself its future's runnable just before it
// gives itself to the pool: a thread that waits for the future takes the
// task from the pool's queue and runs it itself, so that waits inside pool
// tasks cannot starve the pool. The future then names the wrapper instead,
// which is what the queue holds.
struct NamedRunnable
{
    QFutureInterfaceBase *future;
    QRunnable *runnable;
};
thread_local NamedRunnable lastNamedRunnable { nullptr, nullptr };

using SetRunnable = void (*)(QFutureInterfaceBase *, QRunnable *);

SetRunnable realSetRunnable()
{
    static const auto real = realQt<SetRunnable>("_ZN20QFutureInterfaceBase11setRunnableEP9QRunnable");
    return real;
}

HandedOverRunnable *wrappedForPool(QRunnable *runnable, QFutureInterfaceBase **future)
{
    auto *wrapper = new HandedOverRunnable(runnable);
    *future = lastNamedRunnable.runnable == runnable ? lastNamedRunnable.future : nullptr;
    lastNamedRunnable = { nullptr, nullptr };
    if (*future)
        realSetRunnable()(*future, wrapper);
    __tsan_release(wrapper);
    return wrapper;
}

} // namespace

void QFutureInterfaceBase::setRunnable(QRunnable *runnable)
{
    realSetRunnable()(this, runnable);
    lastNamedRunnable = { this, runnable };
}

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

void QThreadPool::start(QRunnable *runnable, int priority)
{
    using Real = void (*)(QThreadPool *, QRunnable *, int);
    static const Real real = realQt<Real>("_ZN11QThreadPool5startEP9QRunnablei");
    if (!runnable)
        return real(this, runnable, priority);
    QFutureInterfaceBase *future = nullptr;
    real(this, wrappedForPool(runnable, &future), priority);
}

bool QThreadPool::tryStart(QRunnable *runnable)
{
    using Real = bool (*)(QThreadPool *, QRunnable *);
    static const Real real = realQt<Real>("_ZN11QThreadPool8tryStartEP9QRunnable");
    if (!runnable)
        return real(this, runnable);
    QFutureInterfaceBase *future = nullptr;
    HandedOverRunnable *const wrapper = wrappedForPool(runnable, &future);
    if (real(this, wrapper))
        return true;
    // Not taken: the giver keeps the runnable, and the future names it again.
    if (future)
        realSetRunnable()(future, runnable);
    wrapper->giveBack();
    delete wrapper;
    return false;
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

// What a task did before it reported a result or its end is handed, on the
// same name, to whoever waits for that and sees it: a wait that returns, a
// result that is there, a future found finished. Qt waits under its own
// (uninstrumented) lock and condition.
namespace {

struct AcquireOnReturn
{
    QMutex *state;
    ~AcquireOnReturn() { __tsan_acquire(state); }
};

} // namespace

void QFutureInterfaceBase::reportResultsReady(int beginIndex, int endIndex)
{
    static const auto real = realQt<void (*)(QFutureInterfaceBase *, int, int)>(
        "_ZN20QFutureInterfaceBase18reportResultsReadyEii");
    __tsan_release(mutex());
    real(this, beginIndex, endIndex);
}

void QFutureInterfaceBase::reportFinished()
{
    static const auto real
        = realQt<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase14reportFinishedEv");
    __tsan_release(mutex());
    real(this);
}

void QFutureInterfaceBase::reportCanceled()
{
    static const auto real
        = realQt<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase14reportCanceledEv");
    __tsan_release(mutex());
    real(this);
}

void QFutureInterfaceBase::waitForFinished()
{
    static const auto real
        = realQt<void (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase15waitForFinishedEv");
    const AcquireOnReturn seen { mutex() }; // it may throw what the task threw
    real(this);
}

void QFutureInterfaceBase::waitForResult(int resultIndex)
{
    static const auto real
        = realQt<void (*)(QFutureInterfaceBase *, int)>("_ZN20QFutureInterfaceBase13waitForResultEi");
    const AcquireOnReturn seen { mutex() };
    real(this, resultIndex);
}

bool QFutureInterfaceBase::waitForNextResult()
{
    static const auto real
        = realQt<bool (*)(QFutureInterfaceBase *)>("_ZN20QFutureInterfaceBase17waitForNextResultEv");
    const AcquireOnReturn seen { mutex() };
    return real(this);
}

bool QFutureInterfaceBase::isFinished() const
{
    static const auto real
        = realQt<bool (*)(const QFutureInterfaceBase *)>("_ZNK20QFutureInterfaceBase10isFinishedEv");
    const bool finished = real(this);
    if (finished)
        __tsan_acquire(mutex());
    return finished;
}

bool QFutureInterfaceBase::isResultReadyAt(int index) const
{
    static const auto real = realQt<bool (*)(const QFutureInterfaceBase *, int)>(
        "_ZNK20QFutureInterfaceBase15isResultReadyAtEi");
    const bool ready = real(this, index);
    if (ready)
        __tsan_acquire(mutex());
    return ready;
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
