/*
 * Turns an AppStrings key into the QString the views display.
 */
#include "OstrelApp/Views/ViewText.hpp"

#include "OstrelApp/AppStrings.hpp"

namespace ostrel {

QString uiText(std::string_view key)
{
    return QString::fromStdString(AppStrings::shared().text(key));
}

} // namespace ostrel
