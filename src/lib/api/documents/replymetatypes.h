#pragma once

// Registers the service's reply records for queued signals and calls; safe to
// call more than once and from any thread.
namespace Hftp {

void register_reply_metatypes();

} // namespace Hftp
