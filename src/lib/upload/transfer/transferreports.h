#pragma once

#include "records/uploadreport.h"

#include <functional>
#include <memory>

namespace hupl {

// Where the timing record of every finished transfer goes. A component
// above the uploader (the metrics reporter) sets the handler; the uploader
// thread calls it once per transfer that reached the service, never for a
// cancelled one. Any thread may set or clear it.
using report_handler = std::function<void(std::shared_ptr<uplr::report>)>;

void set_report_handler(report_handler handler);
// Hands the record to the handler, when one is set.
void hand_report(std::shared_ptr<uplr::report> report);

} // namespace hupl
