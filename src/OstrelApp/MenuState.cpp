/*
 * Converts a MenuPrompt to its name and back; the reverse lookup tries each of the four prompts in
 * turn and compares their names.
 */
#include "OstrelApp/MenuState.hpp"

namespace ostrel {

std::string_view menuPromptName(MenuPrompt prompt)
{
    switch (prompt) {
    case MenuPrompt::none: return "none";
    case MenuPrompt::recordCall: return "recordCall";
    case MenuPrompt::stopRecording: return "stopRecording";
    case MenuPrompt::grantPermissions: return "grantPermissions";
    }
    return "none";
}

std::optional<MenuPrompt> menuPromptFromName(std::string_view name)
{
    for (const auto prompt :
         {MenuPrompt::none, MenuPrompt::recordCall, MenuPrompt::stopRecording, MenuPrompt::grantPermissions}) {
        if (menuPromptName(prompt) == name)
            return prompt;
    }
    // A name that matches none of the four gives nullopt, not MenuPrompt::none.
    return std::nullopt;
}

} // namespace ostrel
