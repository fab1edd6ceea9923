#pragma once

#include <QString>

#include <optional>

// The name the user gives this computer in the wizard.
namespace entryway {

// The name without trailing blanks when it then has 4 to 64 characters and
// none of the forbidden ones nor a control character; no value otherwise.
std::optional<QString> sanitize_device_name(const QString &text);

// "| < > \ : / ?": the forbidden characters for the error text.
QString forbidden_device_name_chars();

} // namespace entryway
