#pragma once

#include "fakehandler.h"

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
// Plain text; 404 for an unknown user.
class FakeInspectHandler : public FakeHandler
{
public:
    FakeInspectHandler(std::shared_ptr<FakeHfsModel> model, std::shared_ptr<FakeUploadHandler> uploads = {});
    bool handle(const FakeRequest &request, FakeReply *reply) override;

private:
    std::shared_ptr<FakeHfsModel> m_model;
    std::shared_ptr<FakeUploadHandler> m_uploads;
};
