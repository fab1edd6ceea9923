// Linked into every test program of a thread-checker build. The
// distribution's Qt is not instrumented, so the checker cannot see that a
// queued call, a posted slot call or a deferred delete hands the poster's
// work to the receiving thread. These hooks name that hand-over: a thread
// releases on the sender before a signal is delivered anywhere, and on the
// receiver when our code calls invokeMethod or deleteLater (those three
// entry points are wrapped here and forwarded to Qt); a thread about to
// deliver such an event acquires on the event's sender and receiver.
#include <QCoreApplication>
#include <QEvent>
#include <QtCore/private/qobject_p.h>

#include <dlfcn.h>

extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);

namespace {

void signalBegins(QObject *sender, int, void **)
{
    __tsan_release(sender);
}

bool eventArrives(void **data)
{
    QObject *receiver = static_cast<QObject *>(data[0]);
    QEvent *event = static_cast<QEvent *>(data[1]);
    if (event->type() == QEvent::MetaCall) {
        if (const QObject *sender = static_cast<QAbstractMetaCallEvent *>(event)->sender())
            __tsan_acquire(const_cast<QObject *>(sender));
        __tsan_acquire(receiver);
    } else if (event->type() == QEvent::DeferredDelete) {
        __tsan_acquire(receiver);
    }
    return false; // deliver as usual
}

QSignalSpyCallbackSet callbacks = { signalBegins, nullptr, nullptr, nullptr };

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
    __tsan_release(obj);
    return real(obj, member, type, ret, val0, val1, val2, val3, val4, val5, val6, val7, val8, val9);
}

bool QMetaObject::invokeMethodImpl(
    QObject *object, QtPrivate::QSlotObjectBase *slot, Qt::ConnectionType type, void *ret)
{
    using Real = bool (*)(QObject *, QtPrivate::QSlotObjectBase *, Qt::ConnectionType, void *);
    static const Real real
        = realQt<Real>("_ZN11QMetaObject16invokeMethodImplEP7QObjectPN9QtPrivate15QSlotObjectBaseEN2Qt14"
                       "ConnectionTypeEPv");
    __tsan_release(object);
    return real(object, slot, type, ret);
}

void QObject::deleteLater()
{
    using Real = void (*)(QObject *);
    static const Real real = realQt<Real>("_ZN7QObject11deleteLaterEv");
    __tsan_release(this);
    real(this);
}
