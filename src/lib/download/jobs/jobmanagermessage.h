#pragma once

#include "jobs/countpair.h"
#include "jobs/downloadjobdatabase.h"
#include "jobs/downloadjobdescription.h"
#include "messagecontent.h"

#include <QList>
#include <memory>

// What the job manager publishes on the bus (Message::JobManager); the
// download queue acts on Download, Abort and Started.
class JobmanagerMessage : public MessageContent
{
public:
    enum Action { Download = 1, Deactivated = 2, Activated = 3, Abort = 4, Started = 5 };

    explicit JobmanagerMessage(int action);
    ~JobmanagerMessage() override;

    bool isValid() const override { return action != 0; }

    qint32 id = -1;
    qint32 action = 0;
    qint32 jobid = -2;
    std::unique_ptr<CountPair> counts;
    std::unique_ptr<DownloadJobDescription> description;
    std::unique_ptr<QList<DownloadJobDatabase::File>> files;
};
