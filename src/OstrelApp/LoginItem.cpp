/*
 * Names a login-item status for output; anything but enabled reads as "disabled".
 */
#include "OstrelApp/LoginItem.hpp"

namespace ostrel {

std::string_view loginItemStatusName(LoginItemStatus status)
{
    return status == LoginItemStatus::enabled ? "enabled" : "disabled";
}

} // namespace ostrel
