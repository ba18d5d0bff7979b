#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelCore/Text/Base64.hpp"
#include "OstrelCore/Text/JSONLimits.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ostrel {

// Identity and both timestamps are compared together. An atomic replace shows up as a new inode,
// while an in-place write changes size or mtime/ctime; any difference forces a re-read.
struct JsonFileUserDefaults::Snapshot {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    timespec ctime{};
    std::shared_ptr<const DefaultsValue> values;

    bool sameFile(const struct stat& st) const
    {
        return st.st_dev == dev && st.st_ino == ino && st.st_size == size && st.st_mtim.tv_sec == mtime.tv_sec
            && st.st_mtim.tv_nsec == mtime.tv_nsec && st.st_ctim.tv_sec == ctime.tv_sec
            && st.st_ctim.tv_nsec == ctime.tv_nsec;
    }
};

namespace {

constexpr const char* dataTag = "$data";

// One shared empty object serves missing, refused and unreadable files, so none of those paths
// allocate.
const std::shared_ptr<const DefaultsValue>& emptyValues()
{
    static const auto empty = std::make_shared<const DefaultsValue>(DefaultsValue::object());
    return empty;
}

// Every key starting with "$" is escaped, not only "$data", so a key like "$$x" also round-trips.
bool isEscapedDataKey(const std::string& key) { return !key.empty() && key[0] == '$'; }

std::string errnoText() { return std::strerror(errno); }

// The file's contents as JSON, or why they cannot be used. The depth is
// bounded before parsing: copying, decoding and writing a value recurse.
struct Contents {
    nlohmann::json json;
    std::string problem; // empty when json is a readable object
};

Contents parseFile(const std::string& bytes)
{
    // Depth is checked on the raw text before parsing, because the decoders recurse. With
    // exceptions off, a syntax error yields a discarded value, which fails is_object and is
    // reported as "is not a JSON object".
    if (!JSONLimits::nestingWithin(bytes, JsonFileUserDefaults::maxNestingDepth))
        return {{}, "nests deeper than " + std::to_string(JsonFileUserDefaults::maxNestingDepth) + " levels"};
    auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return {{}, "is not a JSON object"};
    return {std::move(parsed), {}};
}

// Top-level keys are taken as they stand, with no "$$" unescaping, because update stores top-level
// keys unescaped. Nested dictionaries go through decodeFromFile.
DefaultsValue decodeObject(const nlohmann::json& object)
{
    DefaultsValue values = DefaultsValue::object();
    for (const auto& [key, value] : object.items())
        values[key] = JsonFileUserDefaults::decodeFromFile(value);
    return values;
}

// Why a file that opened is not read at all (a FIFO, a device, too large), or nothing.
std::optional<std::string> refusalOf(const struct stat& st)
{
    if (!S_ISREG(st.st_mode))
        return "is not a regular file";
    // maxFileBytes is 16 << 20, which is 16777216 bytes.
    if (st.st_size < 0 || std::uint64_t(st.st_size) > JsonFileUserDefaults::maxFileBytes)
        return "is larger than " + std::to_string(JsonFileUserDefaults::maxFileBytes) + " bytes";
    return std::nullopt;
}

// Keeps an unreadable file under a new name beside the original, and logs
// why. `seen` is what was opened: a path that names something else by now
// (replaced, or a link to it) is left alone. Caller holds the lock.
void moveAside(const fs::path& file, const struct stat& seen, const std::string& problem)
{
    struct stat now {};
    // lstat, not stat, is used so that a symlink at the path is seen as the link itself and never
    // renamed in place of its target.
    if (::lstat(file.c_str(), &now) != 0)
        return; // moved aside by someone else
    // A different inode means the path was replaced after it was opened. A link is logged and left
    // in place; any other replacement is left silently.
    if (now.st_ino != seen.st_ino || now.st_dev != seen.st_dev) {
        if (S_ISLNK(now.st_mode)) // the link stays; the next write replaces it
            ostrelLog("defaults: " + file.string() + " " + problem + "; it is not used");
        return;
    }
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&t, &tm);
    // The stamp is UTC, in compact year-month-day "T" hour-minute-second "Z" form.
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    fs::path target = file;
    target += std::string(".unreadable-") + stamp;
    // When a file with that name exists, for example two problems in the same second, the suffixes
    // -2, -3 and so on are tried until one is free.
    for (int n = 2; ::access(target.c_str(), F_OK) == 0; ++n) {
        target = file;
        target += std::string(".unreadable-") + stamp + "-" + std::to_string(n);
    }
    if (::rename(file.c_str(), target.c_str()) == 0)
        ostrelLog("defaults: " + file.string() + " " + problem + "; kept it as " + target.filename().string()
                  + " and started empty");
    else
        ostrelLog("defaults: " + file.string() + " " + problem + " and could not be moved aside: " + errnoText());
}

} // namespace

JsonFileUserDefaults::JsonFileUserDefaults(fs::path file) : file_(std::move(file)) {}

std::shared_ptr<JsonFileUserDefaults> JsonFileUserDefaults::standard()
{
    static std::mutex lock;
    static std::shared_ptr<JsonFileUserDefaults> instance;
    const fs::path file = Paths::userDefaultsFile();
    std::lock_guard guard(lock);
    if (!instance || instance->file() != file)
        instance = std::make_shared<JsonFileUserDefaults>(file);
    return instance;
}

nlohmann::json JsonFileUserDefaults::encodeForFile(const DefaultsValue& value)
{
    if (value.is_binary())
        return nlohmann::json{{dataTag, Base64::encode(value.get_binary())}};
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& element : value)
            out.push_back(encodeForFile(element));
        return out;
    }
    if (value.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (const auto& [key, element] : value.items())
            out[isEscapedDataKey(key) ? "$" + key : key] = encodeForFile(element);
        return out;
    }
    return value;
}

DefaultsValue JsonFileUserDefaults::decodeFromFile(const nlohmann::json& value)
{
    if (value.is_array()) {
        DefaultsValue out = DefaultsValue::array();
        for (const auto& element : value)
            out.push_back(decodeFromFile(element));
        return out;
    }
    if (value.is_object()) {
        // If the base64 does not decode, the one-member object falls through and is decoded as an
        // ordinary dictionary with key "$data".
        if (value.size() == 1 && value.contains(dataTag) && value[dataTag].is_string()) {
            if (auto bytes = Base64::decode(value[dataTag].get_ref<const std::string&>()))
                return DefaultsValue::binary(std::move(*bytes));
        }
        DefaultsValue out = DefaultsValue::object();
        for (const auto& [key, element] : value.items())
            out[key.rfind("$$", 0) == 0 ? key.substr(1) : key] = decodeFromFile(element);
        return out;
    }
    return value;
}

std::shared_ptr<const DefaultsValue> JsonFileUserDefaults::snapshot() const
{
    struct stat st {};
    // The file is opened and stat'ed on every call, even on a cache hit. A missing file returns
    // the empty object without touching the cache.
    const UniqueFd fd = FileIO::openForReading(file_, st);
    if (fd.get() < 0)
        return emptyValues();
    {
        std::lock_guard guard(cacheLock_);
        if (cache_ && cache_->sameFile(st))
            return cache_->values;
    }
    std::string problem;
    std::shared_ptr<const DefaultsValue> values = emptyValues();
    if (const auto refusal = refusalOf(st)) {
        problem = *refusal;
    } else {
        const auto bytes = FileIO::readOpened(fd.get(), st, maxFileBytes);
        if (!bytes)
            return emptyValues(); // a read error, or it grew past the bound meanwhile
        const auto contents = parseFile(*bytes);
        if (contents.problem.empty())
            values = std::make_shared<const DefaultsValue>(decodeObject(contents.json));
        else if (!bytes->empty())
            problem = contents.problem;
    }
    if (!problem.empty()) {
        // If the lock cannot be taken, the file stays where it is but is still cached as empty, so
        // it is not judged again until it changes.
        const UniqueFd lock = FileIO::lockedExclusively(fs::path(file_) += ".lock", O_RDWR | O_CREAT | O_NOFOLLOW);
        if (lock.get() >= 0)
            moveAside(file_, st, problem);
    }
    // An unusable file is remembered too, so it is judged (and logged) once.
    auto snap = std::make_shared<Snapshot>();
    // The recorded stat is the one taken when the file was opened. A file changed after that no
    // longer matches and is re-read on the next call.
    snap->dev = st.st_dev;
    snap->ino = st.st_ino;
    snap->size = st.st_size;
    snap->mtime = st.st_mtim;
    snap->ctime = st.st_ctim;
    snap->values = values;
    std::lock_guard guard(cacheLock_);
    cache_ = snap;
    return values;
}

std::optional<DefaultsValue> JsonFileUserDefaults::object(std::string_view key) const
{
    const auto values = snapshot();
    const auto it = values->find(key);
    if (it == values->end())
        return std::nullopt;
    // Returns a copy. The shared snapshot stays alive through values even if another call replaces
    // cache_.
    return *it;
}

std::vector<std::string> JsonFileUserDefaults::keys() const
{
    const auto values = snapshot();
    std::vector<std::string> out;
    for (const auto& [key, value] : values->items())
        out.push_back(key);
    return out; // nlohmann's object keeps keys sorted
}

void JsonFileUserDefaults::set(std::string_view key, DefaultsValue value) { update(key, &value); }

// A null value tells update to erase the key.
void JsonFileUserDefaults::remove(std::string_view key) { update(key, nullptr); }

void JsonFileUserDefaults::update(std::string_view key, const DefaultsValue* value)
{
    const std::string where = "defaults: cannot write " + std::string(key) + " to " + file_.string() + ": ";
    const auto fail = [](const std::string& what) {
        // errno is captured before ostrelLog runs, because logging may change it.
        const int error = errno;
        ostrelLog(what + ": " + std::strerror(error));
        throw std::system_error(error, std::generic_category(), what);
    };
    nlohmann::json encoded;
    if (value) {
        encoded = encodeForFile(*value);
        std::string text;
        try {
            text = encoded.dump(); // refuse a value the file could not hold (invalid UTF-8)
        } catch (const nlohmann::json::exception& e) {
            ostrelLog(where + e.what());
            throw std::invalid_argument(where + e.what());
        }
        // Nor one that would make the file too deep to read back (the value sits in the file's object).
        if (!JSONLimits::nestingWithin(text, maxNestingDepth - 1)) {
            ostrelLog(where + "the value nests too deep");
            throw std::invalid_argument(where + "the value nests too deep");
        }
    }
    if (!Paths::ensurePrivateFolder(file_.parent_path()))
        fail(where);
    const UniqueFd lock = FileIO::lockedExclusively(fs::path(file_) += ".lock", O_RDWR | O_CREAT | O_NOFOLLOW);
    if (lock.get() < 0)
        fail(where + "no lock");

    // Re-read under the lock: another process may have changed other keys.
    nlohmann::json contents = nlohmann::json::object();
    struct stat st {};
    // A missing file fails with ENOENT, and the write starts from an empty object.
    if (const UniqueFd fd = FileIO::openForReading(file_, st); fd.get() >= 0) {
        if (const auto refusal = refusalOf(st)) {
            // The refused file's other keys are not carried over, because contents stays empty.
            moveAside(file_, st, *refusal); // the write below replaces what is left
        } else {
            const auto bytes = FileIO::readOpened(fd.get(), st, maxFileBytes);
            // A read error aborts the write, because writing now would drop every other key.
            if (!bytes)
                fail(where + "cannot read the current file");
            auto current = parseFile(*bytes);
            if (current.problem.empty())
                contents = std::move(current.json);
            else if (!bytes->empty())
                moveAside(file_, st, current.problem);
        }
    } else if (errno != ENOENT) {
        fail(where + "cannot read the current file");
    }

    if (value)
        contents[std::string(key)] = std::move(encoded);
    else if (!contents.erase(std::string(key)))
        return;

    try {
        // The text is indented and ends with a newline. The atomic replace lets readers see either
        // the whole old file or the whole new one.
        FileIO::writeAtomically(file_, contents.dump(2) + "\n", 0600);
    } catch (const std::system_error& e) {
        ostrelLog(where + e.what());
        throw; // the old file stays; the caller learns the value was not kept
    }
}

} // namespace ostrel
