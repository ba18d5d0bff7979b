/*
 * Turns a caught exception into text: "no error" for null, what() for a standard exception, else
 * "unknown error".
 */
#include "OstrelCore/Errors/DescribeException.hpp"

namespace ostrel {

std::string describeException(const std::exception_ptr& error)
{
    if (!error)
        return "no error";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

} // namespace ostrel
