// The text logs and replies show for a caught exception: what() of a standard
// exception (an OstrelError's one-line description), else "unknown error".
#pragma once

#include <exception>
#include <string>

namespace ostrel {

std::string describeException(const std::exception_ptr& error);

} // namespace ostrel
