/*
 * Implements the audio system on the PulseAudio client API. The constructor gives PulseConnection
 * handlers that, on the mainloop thread, request server, sink and source info at each connection
 * and again on each subscription event. The C callbacks feed updateDefaults, updateDevice and
 * removeDevice, which compare against cached state and post matching listeners. Queries run their
 * operations through connection_->run and collect answers in a local struct passed as the
 * callback's data pointer. snapshot turns playback and record streams into one entry per process
 * and reuses each process's resolved identity while its client facts stay the same.
 */
#include "OstrelPlatform/Pulse/PulseAudioSystem.hpp"

#include "OstrelPlatform/Pulse/PulseConnection.hpp"

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace ostrel {
namespace {

// Answers an empty string for a null list or a missing key, so callers never handle a null
// pointer.
std::string prop(const pa_proplist* list, const char* key)
{
    const char* value = list ? pa_proplist_gets(list, key) : nullptr;
    return value ? std::string(value) : std::string();
}

// Accepts only a whole positive decimal: "1234" gives 1234, while "", "12x" or "0" give nothing,
// and the callers then drop that stream.
std::optional<int32_t> processID(const pa_proplist* list)
{
    const auto text = prop(list, PA_PROP_APPLICATION_PROCESS_ID);
    int32_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc() || end != text.data() + text.size() || pid <= 0)
        return std::nullopt;
    return pid;
}

// What one stream tells about its process (read before the identity).
struct StreamFacts {
    int32_t pid = 0;
    StreamIdentityFacts identity;
    uint32_t source = PA_INVALID_INDEX; // record streams only
    // True for record streams (source outputs), false for playback streams (sink inputs).
    bool input = false;
    // Taken from the corked flag: an uncorked stream counts as running.
    bool running = false;
};

// Copies the client-reported naming properties, with missing keys as empty strings; cgroup and
// executable path are left for identityFor to fill from /proc.
StreamFacts factsOf(const pa_proplist* list, int32_t pid)
{
    StreamFacts facts;
    facts.pid = pid;
    facts.identity.applicationID = prop(list, PA_PROP_APPLICATION_ID);
    facts.identity.flatpakID = prop(list, "pipewire.access.portal.app_id");
    facts.identity.binary = prop(list, PA_PROP_APPLICATION_PROCESS_BINARY);
    facts.identity.applicationName = prop(list, PA_PROP_APPLICATION_NAME);
    return facts;
}

// Reads up to the first NUL or the end and keeps at most 4096 characters; a file that cannot be
// opened yields an empty string.
std::string readSmallFile(const std::string& path)
{
    std::ifstream in(path);
    std::string text;
    std::getline(in, text, '\0');
    if (text.size() > 4096)
        text.resize(4096);
    return text;
}

// One snapshot's answers: indexes of monitor sources and the facts of every stream that has a
// process id; the snapshot callbacks write here through their data pointer.
struct SnapshotQuery {
    std::set<uint32_t> monitors;
    std::vector<StreamFacts> streams;
};

// Mainloop callbacks feeding the device state (data: the PulseAudioSystem).
void serverInfoArrived(pa_context*, const pa_server_info* info, void* self)
{
    // A null info leaves the cached defaults as they are; a null default name becomes an empty
    // string, the same value connectionLost resets to.
    if (info)
        static_cast<PulseAudioSystem*>(self)->updateDefaults(info->default_sink_name ? info->default_sink_name : "",
                                                             info->default_source_name ? info->default_source_name : "");
}

void sinkInfoArrived(pa_context*, const pa_sink_info* info, int eol, void* self)
{
    // A nonzero eol marks the end-of-list call (or a failure), which carries no device, so only
    // real entries reach updateDevice.
    if (eol == 0 && info)
        static_cast<PulseAudioSystem*>(self)->updateDevice(AudioDirection::output, info->index,
                                                           {info->name, info->state == PA_SINK_RUNNING});
}

void sourceInfoArrived(pa_context*, const pa_source_info* info, int eol, void* self)
{
    if (eol == 0 && info)
        static_cast<PulseAudioSystem*>(self)->updateDevice(AudioDirection::input, info->index,
                                                           {info->name, info->state == PA_SOURCE_RUNNING});
}

} // namespace

PulseAudioSystem::PulseAudioSystem(std::string server)
{
    PulseConnection::Handlers handlers;
    // Server events are subscribed alongside sinks and sources because a changed default device
    // arrives as a server event.
    handlers.subscribe = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                             | PA_SUBSCRIPTION_MASK_SERVER);
    handlers.onLost = [this] { connectionLost(); };
    // On each connection the full state is requested again; the operations are released at once
    // because their results arrive through the callbacks, not by waiting on the operation.
    handlers.onReady = [this](pa_context* context) {
        if (auto* op = pa_context_get_server_info(context, &serverInfoArrived, this))
            pa_operation_unref(op);
        if (auto* op = pa_context_get_sink_info_list(context, &sinkInfoArrived, this))
            pa_operation_unref(op);
        if (auto* op = pa_context_get_source_info_list(context, &sourceInfoArrived, this))
            pa_operation_unref(op);
    };
    handlers.onEvent = [this](pa_context* context, pa_subscription_event_type_t type, uint32_t index) {
        // The event type packs facility and kind into one value; the masks split them, e.g. a new
        // source gives facility SOURCE and kind NEW.
        const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            if (auto* op = pa_context_get_server_info(context, &serverInfoArrived, this))
                pa_operation_unref(op);
            return;
        }
        // With only sink, source and server subscribed and server handled above, whatever is not a
        // sink is treated as a source.
        const auto direction =
            facility == PA_SUBSCRIPTION_EVENT_SINK ? AudioDirection::output : AudioDirection::input;
        // A removed device cannot be queried any more, so its cached state is dropped directly.
        if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
            removeDevice(direction, index);
            return;
        }
        // New and changed devices are re-read by index, and the answer comes back through the same
        // callbacks as the initial lists.
        auto* op = direction == AudioDirection::output
            ? pa_context_get_sink_info_by_index(context, index, &sinkInfoArrived, this)
            : pa_context_get_source_info_by_index(context, index, &sourceInfoArrived, this);
        if (op)
            pa_operation_unref(op);
    };
    connection_ = std::make_unique<PulseConnection>("Ostrel", std::move(server), "ostrel-pulse", std::move(handlers));
}

PulseAudioSystem::~PulseAudioSystem() = default;

// Issues three list operations in one run; when run answers false the result is empty, not
// partial.
std::vector<AudioProcessInfo> PulseAudioSystem::snapshot()
{
    SnapshotQuery query;
    const bool ok = connection_->run([&](pa_context* context) -> std::vector<pa_operation*> {
        return {
            pa_context_get_source_info_list(
                context,
                [](pa_context*, const pa_source_info* info, int eol, void* data) {
                    // Monitor indexes are kept so a record stream reading one can be told apart
                    // from microphone use.
                    if (eol == 0 && info && info->monitor_of_sink != PA_INVALID_INDEX)
                        static_cast<SnapshotQuery*>(data)->monitors.insert(info->index);
                },
                &query),
            pa_context_get_source_output_info_list(
                context,
                [](pa_context*, const pa_source_output_info* info, int eol, void* data) {
                    if (eol != 0 || !info)
                        return;
                    // Streams of the server's own modules carry no process.
                    const auto pid = processID(info->proplist);
                    if (!pid)
                        return;
                    auto facts = factsOf(info->proplist, *pid);
                    facts.input = true;
                    // The source index is kept for the monitor check in the merge below.
                    facts.source = info->source;
                    facts.running = !info->corked;
                    static_cast<SnapshotQuery*>(data)->streams.push_back(std::move(facts));
                },
                &query),
            pa_context_get_sink_input_info_list(
                context,
                [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
                    if (eol != 0 || !info)
                        return;
                    const auto pid = processID(info->proplist);
                    if (!pid)
                        return;
                    auto facts = factsOf(info->proplist, *pid);
                    facts.running = !info->corked;
                    static_cast<SnapshotQuery*>(data)->streams.push_back(std::move(facts));
                },
                &query),
        };
    });
    if (!ok)
        return {};

    std::vector<AudioProcessInfo> result;
    // Maps each pid to its index in result so several streams of one process merge; e.g. a process
    // with a corked playback stream and a running microphone stream ends with runningInput true
    // and runningOutput false.
    std::map<int32_t, size_t> position;
    for (const auto& stream : query.streams) {
        // Screen recorders and meters reading a monitor do not hold the
        // microphone.
        const bool input = stream.input && stream.running && !query.monitors.count(stream.source);
        const bool output = !stream.input && stream.running;
        if (!input && !output)
            continue;
        // try_emplace stores the index only for a new pid, so the identity is resolved once per
        // pid per snapshot, from the facts of its first active stream.
        auto [it, inserted] = position.try_emplace(stream.pid, result.size());
        if (inserted)
            result.push_back({stream.pid, identityFor(stream.pid, stream.identity), false, false});
        auto& entry = result[it->second];
        entry.runningInput = entry.runningInput || input;
        entry.runningOutput = entry.runningOutput || output;
    }

    std::lock_guard guard(lock_);
    // The cache keeps only pids that had an active stream in this snapshot; all others are
    // dropped.
    std::erase_if(identities_, [&](const auto& item) { return !position.count(item.first); });
    return result;
}

// The key joins the four client facts with newlines; a cached identity is reused only while that
// key is unchanged, else /proc is read and ProcessIdentity::resolve runs outside the lock.
std::string PulseAudioSystem::identityFor(int32_t pid, const StreamIdentityFacts& facts)
{
    const auto key = facts.applicationID + '\n' + facts.flatpakID + '\n' + facts.binary + '\n' + facts.applicationName;
    {
        std::lock_guard guard(lock_);
        auto it = identities_.find(pid);
        if (it != identities_.end() && it->second.key == key)
            return it->second.identity;
    }
    // The cgroup and executable come from the kernel, not from the client;
    // the path is built from the number only.
    auto full = facts;
    const auto proc = "/proc/" + std::to_string(pid);
    full.cgroup = readSmallFile(proc + "/cgroup");
    std::error_code error;
    // A failed readlink, for instance on a process that has exited, leaves executablePath empty
    // instead of failing.
    const auto exe = std::filesystem::read_symlink(proc + "/exe", error);
    if (!error)
        full.executablePath = exe.string();
    auto identity = ProcessIdentity::resolve(full);
    // Another thread may have stored this pid between the two lock scopes; the later write wins.
    std::lock_guard guard(lock_);
    identities_[pid] = {key, identity};
    return identity;
}

AudioDevice PulseAudioSystem::defaultDevice(AudioDirection direction)
{
    struct Request {
        AudioDirection direction;
        std::string name;
    } request{direction, {}};
    // The callback writes into request, which is read once run returns; a null info or null
    // default name leaves the name empty.
    connection_->run([&](pa_context* context) -> std::vector<pa_operation*> {
        return {pa_context_get_server_info(
            context,
            [](pa_context*, const pa_server_info* info, void* data) {
                auto* r = static_cast<Request*>(data);
                const char* value = !info ? nullptr
                    : r->direction == AudioDirection::output ? info->default_sink_name
                                                             : info->default_source_name;
                r->name = value ? value : "";
            },
            &request)};
    });
    return {direction, request.name};
}

bool PulseAudioSystem::isRunning(const AudioDevice& device)
{
    // An empty device is never running, and no query is made for it.
    if (device.empty())
        return false;
    bool running = false;
    // The pointer stays valid through run because device outlives this call.
    const auto* name = device.name.c_str();
    connection_->run([&](pa_context* context) -> std::vector<pa_operation*> {
        if (device.direction == AudioDirection::output)
            return {pa_context_get_sink_info_by_name(
                context, name,
                [](pa_context*, const pa_sink_info* info, int eol, void* data) {
                    if (eol == 0 && info)
                        *static_cast<bool*>(data) = info->state == PA_SINK_RUNNING;
                },
                &running)};
        return {pa_context_get_source_info_by_name(
            context, name,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                if (eol == 0 && info)
                    *static_cast<bool*>(data) = info->state == PA_SOURCE_RUNNING;
            },
            &running)};
    });
    return running;
}

// Monitor sources and nameless sources are skipped; a source with an empty or missing description
// is labelled with its name.
std::vector<AudioDeviceInfo> PulseAudioSystem::inputDevices()
{
    std::vector<AudioDeviceInfo> devices;
    const bool ok = connection_->run([&](pa_context* context) -> std::vector<pa_operation*> {
        return {pa_context_get_source_info_list(
            context,
            [](pa_context*, const pa_source_info* info, int eol, void* data) {
                if (eol != 0 || !info || !info->name || info->monitor_of_sink != PA_INVALID_INDEX)
                    return;
                const std::string description = info->description ? info->description : "";
                static_cast<std::vector<AudioDeviceInfo>*>(data)->push_back(
                    {info->name, description.empty() ? std::string(info->name) : description});
            },
            &devices)};
    });
    return ok ? devices : std::vector<AudioDeviceInfo>{};
}

AudioSystem::ListenerToken PulseAudioSystem::addDefaultDeviceListener(AudioDirection direction, Post post,
                                                                      std::function<void()> callback)
{
    std::lock_guard guard(lock_);
    // Tokens start at 1 and only grow, so 0 never names a listener; addRunningListener answers 0
    // for an empty device.
    const auto token = nextToken_++;
    // A default-device listener stores only its direction; the device name stays empty.
    listeners_[token] = {true, {direction, {}}, std::move(post), std::move(callback)};
    return token;
}

AudioSystem::ListenerToken PulseAudioSystem::addRunningListener(const AudioDevice& device, Post post,
                                                                std::function<void()> callback)
{
    if (device.empty())
        return 0;
    std::lock_guard guard(lock_);
    const auto token = nextToken_++;
    listeners_[token] = {false, device, std::move(post), std::move(callback)};
    return token;
}

bool PulseAudioSystem::connected() { return connection_->connected(); }

void PulseAudioSystem::removeListener(ListenerToken token)
{
    std::lock_guard guard(lock_);
    listeners_.erase(token);
}

// Matching listeners are copied under lock_ and posted after it is released, so a posted callback
// may add or remove listeners.
void PulseAudioSystem::dispatch(const std::function<bool(const Listener&)>& matches)
{
    std::vector<std::pair<Post, std::function<void()>>> due;
    {
        std::lock_guard guard(lock_);
        for (const auto& [token, listener] : listeners_)
            if (matches(listener))
                due.emplace_back(listener.post, listener.callback);
    }
    // Posting is foreign code: never under the lock.
    for (auto& [post, callback] : due)
        post(callback);
}

// Both defaults are stored even when unchanged; only listeners for a direction whose name changed
// are woken, e.g. a new sink name with the same source wakes output listeners only.
void PulseAudioSystem::updateDefaults(const std::string& sink, const std::string& source)
{
    const bool sinkChanged = sink != defaultSink_;
    const bool sourceChanged = source != defaultSource_;
    defaultSink_ = sink;
    defaultSource_ = source;
    if (!sinkChanged && !sourceChanged)
        return;
    dispatch([&](const Listener& l) {
        return l.defaultDevice
            && ((l.device.direction == AudioDirection::output && sinkChanged)
                || (l.device.direction == AudioDirection::input && sourceChanged));
    });
}

void PulseAudioSystem::updateDevice(AudioDirection direction, uint32_t index, DeviceState state)
{
    // operator[] creates an empty entry for an unseen index, so the first report of a named device
    // counts as a change.
    auto& slot = devices_[{direction, index}];
    const bool changed = slot.name != state.name || slot.running != state.running;
    const auto previousName = slot.name;
    slot = state;
    if (!changed)
        return;
    // Matching by the new or the old name lets a listener hear when the device at its index is
    // renamed.
    dispatch([&](const Listener& l) {
        return !l.defaultDevice && l.device.direction == direction
            && (l.device.name == state.name || l.device.name == previousName);
    });
}

void PulseAudioSystem::removeDevice(AudioDirection direction, uint32_t index)
{
    // An unknown index is ignored; removing a running device wakes its running listeners, since it
    // now reads as stopped, while an idle one wakes none.
    auto it = devices_.find({direction, index});
    if (it == devices_.end())
        return;
    const auto state = it->second;
    devices_.erase(it);
    if (state.running)
        dispatch([&](const Listener& l) {
            return !l.defaultDevice && l.device.direction == direction && l.device.name == state.name;
        });
}

void PulseAudioSystem::connectionLost()
{
    // Queries now answer "nothing": tell every listener to look again.
    devices_.clear();
    defaultSink_.clear();
    defaultSource_.clear();
    // Every listener matches here, default-device and running ones alike.
    dispatch([](const Listener&) { return true; });
}

} // namespace ostrel
