/*
 * Holds back uploads that failed because their file could not be opened, until a shadow copy is
 * ready or refused. handle() puts an upload into m_held, completed() or a drop moves it to
 * m_released, and take_due() hands out what has collected there. One mutex guards both containers,
 * so an upload leaves m_held once, whichever of completion and drop comes first.
 */
#include "vss_error_handler.h"

#include "vss/vss_err_wrapper.h"
#include "vss/vssincludes.h"

vss_error_handler::vss_error_handler(std::shared_ptr<vss_err_wrapper> wrapper)
    : m_wrapper(std::move(wrapper))
{
    if (!m_wrapper)
        m_wrapper = std::make_shared<vss_err_wrapper>(vss_err_wrapper::completion());
    // The handler owns the wrapper, so the wrapper never calls a handler
    // that is gone.
    m_wrapper->set_completion(
        [this](int id, const QString &copy, const Error &error) { completed(id, copy, error); });
}

vss_error_handler::~vss_error_handler() = default;

QPair<bool, hupl::Action> vss_error_handler::handle(hupl::uploadrequest_ptr request, Error error)
{
    const QString path = request->path();
    // Judged by what follows the last dot: /a/mail.pst gives pst, while a path without a dot is
    // passed on whole.
    if (error.code() != Error::NotOpen || !HVss::isVssIncluded(path.section(QLatin1Char('.'), -1)))
        return { false, hupl::None };
    {
        QMutexLocker lock(&m_mutex);
        // Has to be in place before the request, because a refusal calls completed() within that
        // call. The lock is released first, as completed() takes it too.
        m_held.emplace(request->id, request);
    }
    m_wrapper->request(path, request->id);
    return { true, hupl::Waiting };
}

void vss_error_handler::completed(int id, const QString &copy, const Error &error)
{
    QMutexLocker lock(&m_mutex);
    const auto held = m_held.find(id);
    // The upload was dropped meanwhile, so the late copy is ignored.
    if (held == m_held.end())
        return;
    const hupl::uploadrequest_ptr request = held->second;
    m_held.erase(held);
    if (error.code() != Error::NoError) {
        m_released.append(std::make_shared<hupl::handled_error>(request, error));
        return;
    }
    // The upload now reads from the copy instead of the locked file.
    request->source = copy;
    m_released.append(std::make_shared<hupl::handled_error>(request));
}

QList<hupl::handled_error_ptr> vss_error_handler::take_due()
{
    QMutexLocker lock(&m_mutex);
    QList<hupl::handled_error_ptr> due;
    // Leaves m_released empty, so a released upload is handed out once.
    due.swap(m_released);
    return due;
}

bool vss_error_handler::drop(hupl::upload_id_t id)
{
    QMutexLocker lock(&m_mutex);
    const auto held = m_held.find(id);
    if (held == m_held.end())
        return false;
    // A dropped upload is still released, marked as cancelled, so whoever takes the due ones hears
    // of its end. Appended before the erase, which would invalidate held.
    m_released.append(
        std::make_shared<hupl::handled_error>(held->second, Error(Error::Cancelled, QString())));
    m_held.erase(held);
    return true;
}

int vss_error_handler::drop_tag(hupl::tag_t tag)
{
    QMutexLocker lock(&m_mutex);
    int released = 0;
    for (auto held = m_held.begin(); held != m_held.end();) {
        if (held->second->data->tag != tag) {
            ++held;
            continue;
        }
        m_released.append(
            std::make_shared<hupl::handled_error>(held->second, Error(Error::Cancelled, QString())));
        // Erasing gives the next entry, so the loop moves on without a step of its own.
        held = m_held.erase(held);
        ++released;
    }
    return released;
}
