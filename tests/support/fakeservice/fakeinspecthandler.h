#pragma once

#include "fakehandler.h"

#include <QMutex>
#include <QStringList>

#include <memory>

class FakeHfsModel;
class FakeUploadHandler;

// Lets a test in another process read the account model of a running
// harvo-fakeservice:
//   GET /_fake/devices?user=U                     device names, one a line
//   GET /_fake/tree?user=U&device=D&mountpoint=M  FakeHfsModel::tree lines
//       [&deleted=1]                              deleted entries too
//   GET /_fake/mountpoints?user=U&device=D        "<name> <live|deleted>" lines
//   GET /_fake/uploads                            "<md5> <size> <remote path>" lines
//   GET /_fake/uploadstats                        "allocates N", "data-requests N", "data-bytes N"
//   GET /_fake/deletes?user=U&device=D&mountpoint=M  every path deleted there so far, in order
// Plain text; 404 for an unknown user.
//
// And lets it change the model as another device of the account would, each
// change pushed to the account's push subscribers:
//   POST /_fake/put?user=U&device=D&mountpoint=M&path=P     body = the file's content
//   POST /_fake/remove?user=U&device=D&mountpoint=M&path=P[&folder=1]
//   POST /_fake/move?user=U&device=D&mountpoint=M&path=P&to=Q[&folder=1]
//   POST /_fake/mkdir?user=U&device=D&mountpoint=M&path=P
// Paths start with "/" inside the backup folder. And a fault:
//   POST /_fake/fail?upload=TEXT&count=N[&status=S]  the next N allocates whose
//       remote path contains TEXT answer S (default 500): a failing copy
//       or upload.
class FakeInspectHandler : public FakeHandler
{
public:
    FakeInspectHandler(std::shared_ptr<FakeHfsModel> model, std::shared_ptr<FakeUploadHandler> uploads = {});
    ~FakeInspectHandler() override;
    bool handle(const FakeRequest &request, FakeReply *reply) override;

private:
    FakeReply change(const FakeRequest &request);
    FakeReply fail(const FakeRequest &request);

    std::shared_ptr<FakeHfsModel> m_model;
    std::shared_ptr<FakeUploadHandler> m_uploads;
    int m_observer = -1;
    QMutex m_deletesMutex;
    QStringList m_deletes; // "user/device/mountpoint path"
};
