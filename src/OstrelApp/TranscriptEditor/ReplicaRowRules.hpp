// What a replica row decides without drawing anything: its fill, the rename
// popover's state, the text Copy Replica puts on the clipboard and what a
// click on the time code does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

class ReplicaRowRules {
public:
    // In priority order: a playing row keeps its tint while edited or selected.
    enum class Fill { playing, allSelected, editing, hovering, clear };
    static Fill rowBackground(bool isCurrent, bool allSelected, bool editing, bool hovering);
    // The accent's opacity for a tinted fill; 0 for editing (the control
    // background) and clear.
    static double accentOpacity(Fill fill);

    // apply: the confirm button renames; merge: the name is another speaker's;
    // disabled: blank, or a name the document refuses ("**:", a line break).
    enum class RenameState { apply, merge, disabled };
    static RenameState renameState(std::string_view currentName, std::string_view draft,
                                   const std::vector<std::string>& speakerNames);
    static const char* renameStateName(RenameState state);

    // The replica's characters without bold markers; an unpaired one stays.
    static std::string copyText(std::string_view replicaText);

    enum class TimecodeAction { disabled, seek, playFrom };
    static TimecodeAction timecodeAction(bool hasPlayer, bool isPlaying);
};

} // namespace ostrel
