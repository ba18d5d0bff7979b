/*
 * Keeps a crash count per session folder in a small JSON file, and every public call loads the
 * whole file, reads or changes the list in memory, and writes it back. Entries are keyed by the
 * folder's lexically normal path string, so two spellings of one path share a count. Between them,
 * parse and add keep the list unique, with positive counts and at most maxEntries entries. A
 * failed write is only logged.
 */
#include "OstrelApp/ServiceCrashLedger.hpp"

#include "OstrelCore/Errors/DescribeException.hpp"
#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Storage/Paths.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>

namespace ostrel {

namespace {

// Written into every file; parse never reads it back.
constexpr int formatVersion = 1;

} // namespace

ServiceCrashLedger::ServiceCrashLedger(Path file) : file_(std::move(file)) {}

std::vector<ServiceCrashLedger::Entry> ServiceCrashLedger::parse(std::string_view bytes)
{
    std::vector<Entry> entries;
    // With exceptions off, unreadable bytes give a discarded value that fails is_object, so a
    // damaged file reads as an empty list.
    const auto doc = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!doc.is_object())
        return entries;
    const auto sessions = doc.find("sessions");
    if (sessions == doc.end() || !sessions->is_array())
        return entries;
    for (const auto& item : *sessions) {
        // Later entries are dropped even when valid: a file with 40 sessions yields its first 32.
        if (entries.size() == maxEntries)
            break;
        if (!item.is_object())
            continue;
        const auto folder = item.find("folder");
        const auto crashes = item.find("crashes");
        if (folder == item.end() || !folder->is_string() || crashes == item.end()
            || !crashes->is_number_unsigned())
            continue;
        // Only unsigned integers pass, so a negative or fractional count skips the entry.
        const auto count = crashes->get<std::uint64_t>();
        const std::string& name = folder->get_ref<const std::string&>();
        // When a folder repeats, its first entry wins and the rest are skipped.
        if (count == 0 || name.empty()
            || std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.folder == name; }))
            continue;
        // Counts above INT_MAX are clamped: 5000000000 becomes 2147483647.
        entries.push_back({name, int(std::min<std::uint64_t>(count, INT_MAX))});
    }
    return entries;
}

std::string ServiceCrashLedger::encode(const std::vector<Entry>& entries)
{
    nlohmann::json sessions = nlohmann::json::array();
    for (const auto& e : entries)
        sessions.push_back({{"folder", e.folder}, {"crashes", e.crashes}});
    // Compact output; invalid UTF-8 in a folder name is replaced instead of making dump throw.
    return nlohmann::json{{"version", formatVersion}, {"sessions", std::move(sessions)}}.dump(
               -1, ' ', false, nlohmann::json::error_handler_t::replace)
           + "\n";
}

int ServiceCrashLedger::add(std::vector<Entry>& entries, const std::string& folder)
{
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.folder == folder; });
    if (it != entries.end()) {
        // Saturates rather than overflowing a signed int.
        it->crashes = it->crashes == INT_MAX ? INT_MAX : it->crashes + 1;
        return it->crashes;
    }
    // Removes from the front until there is room: with 32 entries, a new folder pushes out the
    // first.
    while (entries.size() >= maxEntries)
        entries.erase(entries.begin());
    entries.push_back({folder, 1});
    return 1;
}

std::vector<ServiceCrashLedger::Entry> ServiceCrashLedger::load() const
{
    const auto bytes = FileIO::readBounded(file_, maxFileBytes);
    // When readBounded gives nothing, the ledger counts as empty.
    return bytes ? parse(*bytes) : std::vector<Entry>{};
}

void ServiceCrashLedger::store(const std::vector<Entry>& entries) const
{
    try {
        // The parent folder is made first so the very first crash can be written.
        Paths::ensurePrivateFolder(file_.parent_path());
        FileIO::writeAtomically(file_, encode(entries), 0600);
    } catch (...) {
        // Callers still get the count computed in memory.
        ostrelLog("library: cannot keep the service's crash count: " + describeException(std::current_exception()));
    }
}

int ServiceCrashLedger::recordCrash(const Path& folder) const
{
    auto entries = load();
    // Normalising makes /s/./a and /s/a one entry.
    const int count = add(entries, folder.lexically_normal().string());
    store(entries);
    return count;
}

void ServiceCrashLedger::forget(const Path& folder) const
{
    auto entries = load();
    const std::string name = folder.lexically_normal().string();
    const auto gone = std::erase_if(entries, [&](const Entry& e) { return e.folder == name; });
    // No match leaves the file untouched, even a missing one.
    if (gone > 0)
        store(entries);
}

int ServiceCrashLedger::crashes(const Path& folder) const
{
    const std::string name = folder.lexically_normal().string();
    for (const auto& e : load()) {
        if (e.folder == name)
            return e.crashes;
    }
    return 0;
}

} // namespace ostrel
