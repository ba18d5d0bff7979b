// time-label: the player bar's time text. player-script: a transcript player
// over the scripted media back-end on a manual executor; back-end events wait
// until `run`.
#include "Command.hpp"
#include "OpsScript.hpp"

#include "OstrelApp/TranscriptEditor/PlayerBarState.hpp"
#include "OstrelApp/TranscriptEditor/ScriptedMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"

#include <cstdio>
#include <iostream>
#include <map>
#include <memory>

using namespace ostrel;

namespace ostrelctl {
namespace {

// Each word is parsed with strtod and rejected if it is empty or has characters left after the
// number, so "1.5x" fails at the 'x'. strtod also accepts forms such as "inf" and "nan". Labels
// print as each word is checked, so the labels of words before a bad one are already on stdout
// when the UsageError is thrown.
int timeLabelCommand(Args& args)
{
    const auto words = args.positional();
    if (words.empty())
        throw UsageError{"give one or more seconds"};
    for (const auto& word : words) {
        char* end = nullptr;
        const double seconds = std::strtod(word.c_str(), &end);
        if (word.empty() || *end != '\0')
            throw UsageError{"not a number: " + word};
        std::cout << PlayerBarState::timeLabel(seconds) << "\n";
    }
    return 0;
}

// Op word → how many numeric arguments it takes.
const std::map<std::string, int>& playerOps()
{
    // The value is the count of numeric arguments. -1 marks print, whose optional argument is the
    // word "backend" rather than a number.
    static const std::map<std::string, int> ops = {
        {"duration", 1}, {"fail", 0},  {"report", 1},   {"end", 0},       {"run", 0},
        {"seek", 1},     {"play", 0},  {"toggle", 0},   {"play-from", 1}, {"teardown", 0},
        {"destroy", 0},  {"drag-begin", 0}, {"drag-move", 1}, {"drag-end", 0}, {"print", -1},
    };
    return ops;
}

void checkPlayerOp(const ScriptOp& op)
{
    const auto found = playerOps().find(op.words[0]);
    if (found == playerOps().end())
        throw ScriptError{op.line, "unknown op " + op.words[0]};
    if (found->second < 0) { // print [backend]
        if (op.words.size() > 2 || (op.words.size() == 2 && op.words[1] != "backend"))
            throw ScriptError{op.line, "print takes nothing or \"backend\""};
        return;
    }
    // The count includes the op word itself, so "seek 3" must have exactly 2 words.
    if (op.words.size() != static_cast<std::size_t>(found->second) + 1)
        throw ScriptError{op.line, op.words[0] + " takes " + std::to_string(found->second) + " argument(s)"};
    // The result is discarded: the call is made only so that a non-number throws while the script
    // is still being checked.
    if (found->second == 1)
        scriptNumber(op, 1);
}

int playerScriptCommand(Args& args)
{
    const auto source = args.value("--ops");
    if (!source)
        throw UsageError{"--ops FILE is required"};
    std::vector<ScriptOp> ops;
    // The whole script is parsed and checked before any player exists. Any error prints "line:
    // message" on stderr and exits with 2, so no op of a faulty script runs.
    try {
        ops = parseOpsScript(readOpsSource(*source));
        for (const auto& op : ops)
            checkPlayerOp(op);
    } catch (const ScriptError& e) {
        std::cerr << e.line << ": " << e.message << "\n";
        return 2;
    }

    ManualExecutor main;
    auto backend = std::make_shared<ScriptedMediaBackend>();
    // The bar is built on a reference to *player, so the bar has to go before the player does, as
    // destroy does.
    auto player = std::make_unique<TranscriptPlayer>(backend, "audio", main);
    auto bar = std::make_unique<PlayerBarState>(*player);
    int status = 0;
    for (const auto& op : ops) {
        const std::string& word = op.words[0];
        // Numeric ops parse their argument again here. print is excluded because its optional word
        // is not a number, and ops without an argument get 0.
        const double value = op.words.size() > 1 && word != "print" ? scriptNumber(op, 1) : 0;
        // duration, fail, report and end only queue back-end events. Nothing reaches the player
        // until run.
        if (word == "duration") backend->queueDuration(value);
        else if (word == "fail") backend->queueFailure();
        else if (word == "report") backend->queuePosition(value);
        else if (word == "end") backend->queueEnd();
        else if (word == "run") {
            // The queued back-end events are released first, then the executor runs its posted
            // work until nothing is left.
            backend->release();
            main.runUntilIdle();
        } else if (word == "print" && op.words.size() == 2) {
            std::cout << backend->takeCalls() << "\n";
        } else if (!player) {
            std::cerr << op.line << ": refused: the player is gone\n";
            status = 1;
        } else if (word == "seek") player->seek(value);
        else if (word == "play") player->play();
        else if (word == "toggle") player->playPause();
        else if (word == "play-from") player->playFrom(value);
        else if (word == "teardown") player->teardown();
        else if (word == "destroy") {
            bar.reset();
            player.reset();
        } else if (word == "drag-begin") bar->dragBegan();
        else if (word == "drag-move") bar->dragMoved(value);
        else if (word == "drag-end") bar->dragEnded();
        else if (word == "print") {
            char line[256];
            // The line is cut at 255 characters if longer. Booleans print as 0 or 1.
            std::snprintf(line, sizeof line, "t=%.3f d=%.3f playing=%d pos=%s len=%s slider=%.3f/%.3f enabled=%d scrubbing=%d",
                          player->currentTime().get(), player->duration().get(), player->isPlaying().get() ? 1 : 0,
                          bar->positionLabel().c_str(), bar->lengthLabel().c_str(), bar->sliderValue(),
                          bar->sliderMaximum(), bar->isEnabled() ? 1 : 0, bar->isScrubbing() ? 1 : 0);
            std::cout << line << "\n";
        }
    }
    // 0, or 1 if any op was refused.
    return status;
}

const Registration timeLabel("time-label", "time-label SECONDS...   the player bar's time text of each value",
                             timeLabelCommand);
const Registration playerScript(
    "player-script",
    "player-script --ops FILE|-   drive a transcript player over the scripted back-end\n"
    "    ops: duration D, fail, report T, end, run, seek T, play, toggle, play-from T, teardown, destroy,\n"
    "         drag-begin, drag-move V, drag-end, print [backend]",
    playerScriptCommand);

} // namespace
} // namespace ostrelctl
