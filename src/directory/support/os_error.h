// The system's description of an error number, as it appears inside failure texts.
#pragma once

#include <string>

namespace directory {

// "<message> (os error N)", for example "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

}  // namespace directory
