#pragma once

#include "errors/errorhandler.h"

#include <QMutex>

#include <memory>
#include <unordered_map>

class vss_err_wrapper;

// Claims uploads that failed because their file is locked (NotOpen) when
// the file's extension is on the shadow-copy list, and hands them back to
// the uploader once a copy is there (reading from it) or failed.
//
//   handle --claimed--> held --copy done / failed--> released --take_due--> uploader
//                         |
//                         +--drop / drop_tag--> released (Cancelled)
//
// The uploader calls in on its thread, copies complete on the main thread;
// one mutex guards the held and released uploads.
class vss_error_handler : public hupl::error_handler
{
public:
    // Without a wrapper the handler makes its own (and with it the client).
    explicit vss_error_handler(std::shared_ptr<vss_err_wrapper> wrapper = {});
    ~vss_error_handler() override;

    QPair<bool, hupl::Action> handle(hupl::uploadrequest_ptr request, Error error) override;
    QList<hupl::handled_error_ptr> take_due() override;
    bool drop(hupl::upload_id_t id) override;
    int drop_tag(hupl::tag_t tag) override;
    QString name() const override { return QStringLiteral("vss_error_handler"); }

    const std::shared_ptr<vss_err_wrapper> &wrapper() const { return m_wrapper; }

private:
    void completed(int id, const QString &copy, const Error &error);

    std::shared_ptr<vss_err_wrapper> m_wrapper;
    QMutex m_mutex;
    std::unordered_map<hupl::upload_id_t, hupl::uploadrequest_ptr> m_held;
    QList<hupl::handled_error_ptr> m_released;
};
