// The transcription flow's surroundings as recorded lines: what the flow (and
// whatever reaches the service through it) shows in the menu and posts.
#pragma once

#include "OstrelApp/AppStatus.hpp"
#include "OstrelApp/TranscriptionMenu.hpp"
#include "OstrelApp/TranscriptionNotifier.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::test {

// Everything the flow does to the outside, as one ordered list of lines.
struct Effects {
    // The menu and the notifier append to this one list in call order, so a test can check how
    // their effects interleave.
    std::vector<std::string> lines;
    // from must not exceed lines.size(); from equal to the size gives an empty list. With five
    // lines, since(3) returns the last two.
    std::vector<std::string> since(std::size_t from) const { return {lines.begin() + from, lines.end()}; }
    bool has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::ptrdiff_t index(const std::string& line) const
    {
        // Gives the position of the first match, or lines.size() when the line is absent.
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    }
};

class RecordingMenu final : public TranscriptionMenu {
public:
    explicit RecordingMenu(Effects& effects) : effects_(effects) {}
    AppStatus status() const override { return status_; }
    void setStatus(AppStatus status) override
    {
        status_ = std::move(status);
        // status_ is read after the move, not the moved-from parameter. spec takes the wall-clock
        // time at this call.
        effects_.lines.push_back("status " + status_.spec(std::chrono::system_clock::now()));
    }
    void setActiveModel(std::string model) override { effects_.lines.push_back("model " + model); }
    void setMissingModel(std::optional<std::string> engine) override
    {
        // Records the value before logging, so tests can read it as well as look for the line.
        missing = engine;
        effects_.lines.push_back("missing " + engine.value_or("-"));
    }
    // Starts as "unset" so a test can tell no call apart from a call with nullopt, which stores
    // nullopt and logs "missing -".
    std::optional<std::string> missing = std::string("unset");

private:
    // Only a reference is held, so the Effects must outlive this recorder.
    Effects& effects_;
    AppStatus status_;
};

class RecordingNotifier final : public TranscriptionNotifier {
public:
    explicit RecordingNotifier(Effects& effects) : effects_(effects) {}
    void postRecordingSaved(bool incomplete, bool serviceWaits) override
    {
        // With both flags true, this logs "notify recordingSaved incomplete while sessions wait".
        effects_.lines.push_back(std::string(incomplete ? "notify recordingSaved incomplete" : "notify recordingSaved")
                                 + (serviceWaits ? " while sessions wait" : ""));
    }
    void postMemoryWait() override { effects_.lines.push_back("notify memoryWait"); }
    void postTranscriptError(const std::string& message, const std::optional<std::string>& engine) override
    {
        // " | " separates the message from the engine, and "-" stands for no engine.
        effects_.lines.push_back("notify transcriptError " + message + " | " + engine.value_or("-"));
    }
    void postTranscriptInterrupted() override { effects_.lines.push_back("notify transcriptInterrupted"); }
    void postTranscriptWaiting(const std::string& message) override
    {
        effects_.lines.push_back("notify transcriptWaiting " + message);
    }
    void postTranscriptReady(const std::filesystem::path& folder, const std::string& kind, const std::string& time,
                             const std::string& duration, std::int64_t speakers) override
    {
        // Only the folder's last component is logged, so the line does not depend on the temporary
        // root.
        effects_.lines.push_back("notify transcriptReady " + folder.filename().string() + " " + kind + " " + time
                                 + " " + duration + " " + std::to_string(speakers));
    }

private:
    Effects& effects_;
};

} // namespace ostrel::test
