// The text that names an exception, in an abort report or as the failure that ended a task.
#pragma once

#include <exception>
#include <string>

namespace directory {

// The exception's own text, or a phrase for one of a type without any.
std::string exception_text(const std::exception_ptr& exception);

}  // namespace directory
