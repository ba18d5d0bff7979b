// transcript-edit: runs an op script against a transcript editor model (with
// the scripted player when --audio-seconds is given), then writes exportText.
#include "Command.hpp"
#include "OpsScript.hpp"

#include "OstrelApp/TranscriptEditor/ReplicaRowRules.hpp"
#include "OstrelApp/TranscriptEditor/ScriptedMediaBackend.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptEditorModel.hpp"
#include "OstrelApp/TranscriptEditor/TranscriptPlayer.hpp"
#include "OstrelApp/TranscriptEditor/UndoManager.hpp"
#include "OstrelCore/Concurrency/ManualExecutor.hpp"
#include "OstrelCore/Storage/OpenedPath.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <algorithm>
#include <map>

using namespace ostrel;
namespace fs = std::filesystem;

namespace ostrelctl {
namespace {

// id and count must be unsigned whole numbers and number must pass scriptNumber. text accepts any
// word. print checks its own arguments separately.
enum class Arg { id, count, number, text, sign, printWhat };

const std::map<std::string, std::vector<Arg>>& editOps()
{
    // Each entry gives the argument kinds in order. print's single entry does not fix its arity,
    // which depends on its first argument.
    static const std::map<std::string, std::vector<Arg>> ops = {
        {"begin", {Arg::id}},
        {"set-text", {Arg::text}},
        {"select", {Arg::count, Arg::count}},
        {"caret", {Arg::count}},
        {"bold", {Arg::count, Arg::count}},
        {"toggle-bold", {}},
        {"commit", {}},
        {"discard", {}},
        {"select-all", {}},
        {"clear", {Arg::id}},
        {"rename", {Arg::text, Arg::text}},
        {"undo", {}},
        {"redo", {}},
        {"save", {}},
        {"save-as", {Arg::text}},
        {"reload", {}},
        {"seek", {Arg::number}},
        {"play", {}},
        {"pause", {}},
        {"print", {Arg::printWhat}},
    };
    return ops;
}

// The text may have an optional leading sign when allowSign is set, then only digits, and at most
// 18 characters including the sign, so stoll cannot overflow. For example, "-3" gives -3 only if
// allowSign is set, "+" alone fails because no digit follows, and "12a" fails.
bool wholeNumber(const std::string& text, bool allowSign, long long& value)
{
    if (text.empty())
        return false;
    std::size_t at = 0;
    if (allowSign && (text[0] == '+' || text[0] == '-'))
        at = 1;
    if (at == text.size() || text.find_first_not_of("0123456789", at) != std::string::npos || text.size() > 18)
        return false;
    value = std::stoll(text);
    return true;
}

void checkEditOp(const ScriptOp& op)
{
    const auto found = editOps().find(op.words[0]);
    if (found == editOps().end())
        throw ScriptError{op.line, "unknown op " + op.words[0]};
    const auto& want = found->second;
    const std::string& word = op.words[0];
    if (word == "print") {
        static const std::vector<std::string> what = {"state", "title", "subtitle", "name", "speakers",
                                                      "export", "current", "position", "adjacent", "copy",
                                                      "rename-state"};
        // The first argument must be one of the listed print kinds.
        if (op.words.size() < 2 || std::find(what.begin(), what.end(), op.words[1]) == what.end())
            throw ScriptError{op.line, "print takes state, title, subtitle, name, speakers, export, current, position, "
                                       "adjacent +1|-1, copy ID or rename-state SPEAKER DRAFT"};
        long long value = 0;
        const std::string& kind = op.words[1];
        // This is the total word count including "print". adjacent and copy add one argument and
        // rename-state adds two, so "print adjacent +1" has 3 words and "print rename-state A B"
        // has 4.
        const std::size_t words = kind == "adjacent" || kind == "copy" ? 3u : kind == "rename-state" ? 4u : 2u;
        // adjacent takes a signed number such as +1 or -1. copy takes an unsigned id.
        // rename-state's words are free text.
        if (op.words.size() != words || (kind == "adjacent" && !wholeNumber(op.words[2], true, value))
            || (kind == "copy" && !wholeNumber(op.words[2], false, value)))
            throw ScriptError{op.line, "print " + op.words[1] + ": wrong arguments"};
        return;
    }
    // Every other op must have exactly as many arguments as its table entry lists.
    if (op.words.size() != want.size() + 1)
        throw ScriptError{op.line, word + " takes " + std::to_string(want.size()) + " argument(s)"};
    for (std::size_t k = 0; k < want.size(); ++k) {
        long long value = 0;
        // text arguments are not checked. number arguments are checked by scriptNumber, which
        // throws on a bad word.
        if ((want[k] == Arg::id || want[k] == Arg::count) && !wholeNumber(op.words[k + 1], false, value))
            throw ScriptError{op.line, word + ": not a whole number: " + op.words[k + 1]};
        if (want[k] == Arg::number)
            scriptNumber(op, k + 1);
    }
}

// Called only on words already accepted by wholeNumber as unsigned and at most 18 digits, so
// stoull succeeds.
std::size_t count(const ScriptOp& op, std::size_t index) { return std::stoull(op.words[index]); }

int transcriptEditCommand(Args& args)
{
    const auto input = args.value("--in");
    if (!input)
        throw UsageError{"--in FILE is required"};
    const auto opsSource = args.value("--ops");
    const auto out = args.value("--out");
    std::optional<double> audioSeconds;
    // The number is rejected if it is empty or has characters after it, just as time-label does.
    if (const auto text = args.value("--audio-seconds")) {
        char* end = nullptr;
        audioSeconds = std::strtod(text->c_str(), &end);
        if (text->empty() || *end != '\0')
            throw UsageError{"--audio-seconds takes a number"};
    }

    std::vector<ScriptOp> ops;
    // All ops are parsed and checked before the transcript is opened, and any error exits with 2.
    // Without --ops the script is empty and only --out takes effect.
    try {
        if (opsSource)
            ops = parseOpsScript(readOpsSource(*opsSource));
        for (const auto& op : ops)
            checkEditOp(op);
    } catch (const ScriptError& e) {
        std::cerr << e.line << ": " << e.message << "\n";
        return 2;
    }

    // The transcript's folder is used as the session folder.
    const fs::path transcript = openedPath(*input, LastName::kept);
    const fs::path session = transcript.parent_path();
    ManualExecutor main;
    auto backend = std::make_shared<ScriptedMediaBackend>();
    // The factory stays empty unless --audio-seconds is given. The lambda captures backend and
    // main by reference, and both are declared before the model, so they outlive it.
    TranscriptEditorModel::PlayerFactory factory;
    if (audioSeconds)
        factory = [&](const fs::path& audio) { return std::make_unique<TranscriptPlayer>(backend, audio, main); };
    auto undo = std::make_shared<UndoManager>();
    // An audio path of session/source.m4a is passed only when a player is wanted.
    TranscriptEditorModel model(session, transcript,
                                audioSeconds ? std::optional<fs::path>(session / "source.m4a") : std::nullopt, factory,
                                main);
    model.setUndoManager(undo);
    // The duration is queued, released and run before the first op, so the player already has its
    // length.
    if (audioSeconds) {
        backend->queueDuration(*audioSeconds);
        backend->release();
        main.runUntilIdle();
    }

    int status = 0;
    // A refusal or failure is reported as "line: kind: text" on stderr and makes the exit status
    // 1, but the script continues.
    const auto complain = [&](const ScriptOp& op, const char* kind, const std::string& text) {
        std::cerr << op.line << ": " << kind << ": " << text << "\n";
        status = 1;
    };
    const auto printID = [](std::optional<std::int64_t> id) {
        std::cout << (id ? std::to_string(*id) : std::string("-")) << "\n";
    };
    for (const auto& op : ops) {
        const std::string& word = op.words[0];
        // Both values are read again before each op, because ops such as begin, commit or reload
        // can change them.
        const bool editing = model.editingReplicaID().get().has_value();
        TranscriptPlayer* player = model.player();
        // Text ops need an open edit and player ops need a player. Either is refused rather than
        // run.
        if ((word == "set-text" || word == "select" || word == "caret" || word == "bold" || word == "toggle-bold")
            && !editing) {
            complain(op, "refused", "no replica is being edited");
        } else if ((word == "seek" || word == "play" || word == "pause") && !player) {
            complain(op, "refused", "no player");
        } else if (word == "begin") {
            // The id has already passed wholeNumber, so stoll succeeds.
            if (!model.beginEditing(std::stoll(op.words[1])))
                complain(op, "refused", "no replica " + op.words[1]);
        } else if (word == "set-text") {
            // The word is read as inline Markdown. The caret then goes to the end of its plain
            // text, measured in UTF-16 units, so the plain text "a😀" puts it at 3.
            const auto runs = InlineMarkdown::attributedString(op.words[1]);
            const std::size_t end = StyledTextOps::utf16Length(StyledTextOps::plainText(runs));
            model.setEditingText(runs);
            model.setEditingSelection({{{end, 0}}});
        } else if (word == "select" || word == "bold") {
            // The selection starts at A with length B−A, so "select 2 5" gives {2, 3}. If B is
            // below A the length is 0, so "select 5 2" is a caret at 5.
            model.setEditingSelection({{{count(op, 1), count(op, 2) >= count(op, 1) ? count(op, 2) - count(op, 1) : 0}}});
            if (word == "bold")
                model.toggleBoldInSelection();
        } else if (word == "caret") {
            model.setEditingSelection({{{count(op, 1), 0}}});
        } else if (word == "toggle-bold") {
            model.toggleBoldInSelection();
        } else if (word == "commit") {
            model.commitEditing();
        } else if (word == "discard") {
            model.discardEdit();
        } else if (word == "select-all") {
            model.setAllSelected(true);
        } else if (word == "clear") {
            if (!model.clearReplica(std::stoll(op.words[1])))
                complain(op, "refused", "no replica " + op.words[1]);
        } else if (word == "rename") {
            if (model.renameSpeaker(op.words[1], op.words[2]) == TranscriptDocument::RenameOutcome::refused)
                complain(op, "refused", "the name would break the replica line");
        } else if (word == "undo" || word == "redo") {
            // Undo and redo go through the shared manager set on the model. A false result means
            // there was nothing to undo or redo.
            if (!(word == "undo" ? undo->undo() : undo->redo()))
                complain(op, "refused", "nothing to " + word);
        } else if (word == "save") {
            if (!model.save())
                complain(op, "failed", model.saveErrorMessage().get().value_or(""));
        } else if (word == "save-as") {
            // The text from beginSaveAs is written to the given path. The executor runs before the
            // result is checked, so any work the write posted has run first.
            const auto request = model.beginSaveAs();
            const bool written = model.writeCopy(openedPath(op.words[1], LastName::kept), request.text);
            main.runUntilIdle();
            if (!written)
                complain(op, "failed", model.saveErrorMessage().get().value_or(""));
        } else if (word == "reload") {
            if (!model.reloadFromDiskIfClean())
                complain(op, "refused", "unsaved changes, an open edit or an unreadable file");
        } else if (word == "seek") {
            player->seek(scriptNumber(op, 1));
        } else if (word == "play") {
            player->play();
        } else if (word == "pause") {
            // pause toggles only while playing, since playPause would otherwise start playback.
            if (player->isPlaying().get())
                player->playPause();
        } else if (word == "print") {
            const std::string& what = op.words[1];
            if (what == "state") {
                const auto id = model.editingReplicaID().get();
                // The output looks like "dirty=1 editing=4 selected=0 undo=2 redo=0", with
                // booleans printed as 0 or 1.
                std::cout << "dirty=" << model.isDirty().get() << " editing=" << (id ? std::to_string(*id) : "-")
                          << " selected=" << model.allSelected().get() << " undo=" << undo->undoCount()
                          << " redo=" << undo->redoCount() << "\n";
            } else if (what == "title") {
                std::cout << model.title() << "\n";
            } else if (what == "subtitle") {
                std::cout << model.subtitle() << "\n";
            } else if (what == "name") {
                std::cout << model.suggestedFileName() << "\n";
            } else if (what == "speakers") {
                for (const auto& name : model.document().get().speakerNames())
                    std::cout << name << "\n";
            } else if (what == "export") {
                std::cout << model.exportText();
            } else if (what == "current") {
                printID(model.currentReplicaID());
            } else if (what == "position") {
                if (!player) {
                    std::cout << "-\n";
                } else {
                    char text[64];
                    std::snprintf(text, sizeof text, "%.3f", player->currentTime().get());
                    std::cout << text << "\n";
                }
            } else if (what == "adjacent") {
                // The signed offset was checked by wholeNumber. "-" is printed when there is no
                // adjacent replica.
                printID(model.adjacentReplicaID(static_cast<int>(std::stoll(op.words[2]))));
            } else if (what == "copy") {
                // The row's Copy Replica text; "-" for an unknown id.
                const auto& doc = model.document().get();
                const auto index = doc.indexOf(std::stoll(op.words[2]));
                // The id is looked up in the current document. An unknown id prints "-".
                std::cout << (index ? ReplicaRowRules::copyText(doc.replica(*index).text) : std::string("-")) << "\n";
            } else if (what == "rename-state") {
                // The draft is judged against the document's current speaker names and printed by
                // its state name.
                std::cout << ReplicaRowRules::renameStateName(ReplicaRowRules::renameState(
                                 op.words[2], op.words[3], model.document().get().speakerNames()))
                          << "\n";
            }
        }
        // The executor runs after every op, refused ones included, so work each op posted has
        // settled before the next op reads the model.
        main.runUntilIdle();
    }

    // After the script, the export text goes to stdout for "-" or to the file, written in binary
    // mode. A failed flush exits with 1 whatever the script's status was.
    if (out) {
        const std::string text = model.exportText();
        if (*out == "-") {
            std::cout << text;
        } else {
            std::ofstream file(*out, std::ios::binary);
            file << text;
            if (!file.flush()) {
                std::cerr << "cannot write " << *out << "\n";
                return 1;
            }
        }
    }
    std::cout.flush();
    return status;
}

const Registration transcriptEdit(
    "transcript-edit",
    "transcript-edit --in FILE [--ops OPS|-] [--out OUT|-] [--audio-seconds D]   edit a transcript with an op script\n"
    "    ops: begin ID, set-text TEXT, select A B (from A to B), caret N, bold A B, toggle-bold, commit, discard, select-all,\n"
    "         clear ID, rename OLD NEW, undo, redo, save, save-as PATH, reload, seek T, play, pause,\n"
    "         print state|title|subtitle|name|speakers|export|current|position|adjacent +1|-1|copy ID\n"
    "               |rename-state SPEAKER DRAFT (apply, merge or disabled)",
    transcriptEditCommand);

} // namespace
} // namespace ostrelctl
