#include "OstrelPlatform/Defaults/JsonFileUserDefaults.hpp"

#include "OstrelCore/Logging/OstrelLog.hpp"
#include "OstrelCore/Storage/FileIO.hpp"
#include "OstrelCore/Storage/Paths.hpp"
#include "OstrelCore/Text/Base64.hpp"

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

const std::shared_ptr<const DefaultsValue>& emptyValues()
{
    static const auto empty = std::make_shared<const DefaultsValue>(DefaultsValue::object());
    return empty;
}

bool isEscapedDataKey(const std::string& key) { return !key.empty() && key[0] == '$'; }

// Reads the whole file behind fd.
bool readAll(int fd, std::string& out)
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out.append(buffer, size_t(n));
    }
}

std::string errnoText() { return std::strerror(errno); }

// The parsed contents, or nothing when the bytes are not a JSON object.
std::optional<DefaultsValue> parseContents(const std::string& bytes)
{
    const auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_object())
        return std::nullopt;
    DefaultsValue values = DefaultsValue::object();
    for (const auto& [key, value] : parsed.items())
        values[key] = JsonFileUserDefaults::decodeFromFile(value);
    return values;
}

// Keeps an unreadable file under a new name beside the original. Caller holds the lock.
void moveAside(const fs::path& file, const struct stat& seen)
{
    struct stat now {};
    if (::lstat(file.c_str(), &now) != 0 || now.st_ino != seen.st_ino || now.st_dev != seen.st_dev)
        return; // already replaced or moved by someone else
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    gmtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    fs::path target = file;
    target += std::string(".unreadable-") + stamp;
    for (int n = 2; ::access(target.c_str(), F_OK) == 0; ++n) {
        target = file;
        target += std::string(".unreadable-") + stamp + "-" + std::to_string(n);
    }
    if (::rename(file.c_str(), target.c_str()) == 0)
        ostrelLog("defaults: " + file.string() + " is not a JSON object; kept it as " + target.filename().string()
                  + " and started empty");
    else
        ostrelLog("defaults: " + file.string() + " is not a JSON object and could not be moved aside: " + errnoText());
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
    std::string bytes;
    {
        const UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0)
            return emptyValues();
        {
            std::lock_guard guard(cacheLock_);
            if (cache_ && cache_->sameFile(st))
                return cache_->values;
        }
        if (!readAll(fd.get(), bytes))
            return emptyValues();
    }
    auto parsed = parseContents(bytes);
    if (!parsed) {
        if (!bytes.empty()) {
            const UniqueFd lock = FileIO::lockedExclusively(fs::path(file_) += ".lock", O_RDWR | O_CREAT | O_NOFOLLOW);
            if (lock.get() >= 0)
                moveAside(file_, st);
        }
        return emptyValues();
    }
    auto snap = std::make_shared<Snapshot>();
    snap->dev = st.st_dev;
    snap->ino = st.st_ino;
    snap->size = st.st_size;
    snap->mtime = st.st_mtim;
    snap->ctime = st.st_ctim;
    snap->values = std::make_shared<const DefaultsValue>(std::move(*parsed));
    std::lock_guard guard(cacheLock_);
    cache_ = snap;
    return snap->values;
}

std::optional<DefaultsValue> JsonFileUserDefaults::object(std::string_view key) const
{
    const auto values = snapshot();
    const auto it = values->find(key);
    if (it == values->end())
        return std::nullopt;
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

void JsonFileUserDefaults::remove(std::string_view key) { update(key, nullptr); }

void JsonFileUserDefaults::update(std::string_view key, const DefaultsValue* value)
{
    const std::string where = "defaults: cannot write " + std::string(key) + " to " + file_.string() + ": ";
    const auto fail = [](const std::string& what) {
        const int error = errno;
        ostrelLog(what + ": " + std::strerror(error));
        throw std::system_error(error, std::generic_category(), what);
    };
    nlohmann::json encoded;
    if (value) {
        encoded = encodeForFile(*value);
        try {
            (void)encoded.dump(); // refuse a value the file could not hold (invalid UTF-8)
        } catch (const nlohmann::json::exception& e) {
            ostrelLog(where + e.what());
            throw std::invalid_argument(where + e.what());
        }
    }
    if (!Paths::ensurePrivateFolder(file_.parent_path()))
        fail(where);
    const UniqueFd lock = FileIO::lockedExclusively(fs::path(file_) += ".lock", O_RDWR | O_CREAT | O_NOFOLLOW);
    if (lock.get() < 0)
        fail(where + "no lock");

    // Re-read under the lock: another process may have changed other keys.
    nlohmann::json contents = nlohmann::json::object();
    if (const UniqueFd fd(::open(file_.c_str(), O_RDONLY | O_CLOEXEC)); fd.get() >= 0) {
        struct stat st {};
        std::string bytes;
        const bool ok = ::fstat(fd.get(), &st) == 0 && readAll(fd.get(), bytes);
        if (!ok)
            fail(where + "cannot read the current file");
        const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
        if (parsed.is_object())
            contents = parsed;
        else if (!bytes.empty())
            moveAside(file_, st);
    } else if (errno != ENOENT) {
        fail(where + "cannot read the current file");
    }

    if (value)
        contents[std::string(key)] = std::move(encoded);
    else if (!contents.erase(std::string(key)))
        return;

    try {
        FileIO::writeAtomically(file_, contents.dump(2) + "\n", 0600);
    } catch (const std::system_error& e) {
        ostrelLog(where + e.what());
        throw; // the old file stays; the caller learns the value was not kept
    }
}

} // namespace ostrel
