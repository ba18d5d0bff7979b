// A stand-in for the model hub on 127.0.0.1: serves listings and files set up
// by the test and records every request path in order.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::test {

class HubServer {
public:
    struct File {
        File(std::string body = {}, int status = 200, bool chunked = false, std::string redirect = {})
            : body(std::move(body)), status(status), chunked(chunked), redirect(std::move(redirect))
        {
        }
        std::string body;
        int status;
        bool chunked;         // no Content-Length
        std::string redirect; // Location of a 302 when set
        // Sends this many bytes (with the full Content-Length), then holds the
        // rest until release() or the server's end.
        std::optional<size_t> stallAfter;
        // Neither Content-Length nor chunks: the body ends when the server
        // closes the connection.
        bool closeDelimited = false;
        // Sends this many bytes, then closes the connection (in the body's framing).
        std::optional<size_t> cutAfter;
    };

    enum class Framing { length, chunked, closeDelimited };
    static File framed(std::string body, Framing framing, std::optional<size_t> cutAfter = std::nullopt)
    {
        File f(std::move(body), 200, framing == Framing::chunked);
        f.closeDelimited = framing == Framing::closeDelimited;
        f.cutAfter = cutAfter;
        return f;
    }

    static File stalling(std::string body, size_t after)
    {
        File f(std::move(body));
        f.stallAfter = after;
        return f;
    }

    HubServer()
    {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // stop() before the accept loop runs would be lost: wait for it.
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~HubServer()
    {
        release();
        server_.stop();
        thread_.join();
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    void listing(const std::string& repo, const nlohmann::json& entries, int status = 200)
    {
        set("/api/models/" + repo + "/tree/main", File{entries.dump(), status});
    }
    void rawListing(const std::string& repo, const std::string& body) { set("/api/models/" + repo + "/tree/main", File{body}); }
    void listingAs(const std::string& repo, File file) { set("/api/models/" + repo + "/tree/main", std::move(file)); }
    void file(const std::string& repo, const std::string& path, File file)
    {
        set("/" + repo + "/resolve/main/" + path, std::move(file));
    }

    // Lets stalled files send the rest.
    void release()
    {
        std::lock_guard guard(lock_);
        released_ = true;
        wake_.notify_all();
    }

    // Decoded request paths, query included for the listing ("?recursive=1").
    std::vector<std::string> requests() const
    {
        std::lock_guard guard(lock_);
        return requests_;
    }

private:
    void set(const std::string& path, File file)
    {
        std::lock_guard guard(lock_);
        routes_[path] = std::move(file);
    }

    void serve(const httplib::Request& req, httplib::Response& res)
    {
        File file;
        {
            std::lock_guard guard(lock_);
            std::string seen = req.path;
            if (req.has_param("recursive"))
                seen += "?recursive=" + req.get_param_value("recursive");
            requests_.push_back(seen);
            const auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            file = it->second;
        }
        if (!file.redirect.empty()) {
            res.set_redirect(file.redirect);
            return;
        }
        res.status = file.status;
        if (file.stallAfter) {
            const size_t after = std::min(*file.stallAfter, file.body.size());
            res.set_content_provider(file.body.size(), "application/octet-stream",
                                     [this, body = file.body, after](size_t offset, size_t, httplib::DataSink& sink) {
                                         if (offset < after)
                                             return sink.write(body.data() + offset, after - offset);
                                         std::unique_lock guard(lock_);
                                         wake_.wait(guard, [this] { return released_; });
                                         guard.unlock();
                                         return sink.write(body.data() + offset, body.size() - offset);
                                     });
        } else if (file.cutAfter || file.closeDelimited) {
            serveCut(file, res);
        } else if (file.chunked) {
            res.set_chunked_content_provider("application/octet-stream", [body = file.body](size_t, httplib::DataSink& sink) {
                sink.write(body.data(), body.size());
                sink.done();
                return true;
            });
        } else {
            res.set_content(file.body, "application/octet-stream");
        }
    }

    // Each provider stops at `end` by returning false, which closes the
    // connection at once: a cut in a length or in chunks, and the only end a
    // close-delimited body has, cut or not.
    static void serveCut(const File& file, httplib::Response& res)
    {
        const size_t end = std::min(file.cutAfter.value_or(file.body.size()), file.body.size());
        const auto send = [body = file.body, end](size_t offset, httplib::DataSink& sink) {
            return offset < end && sink.write(body.data() + offset, end - offset);
        };
        const char* type = "application/octet-stream";
        if (file.closeDelimited)
            res.set_content_provider(type, send);
        else if (file.chunked)
            res.set_chunked_content_provider(type, send);
        else
            res.set_content_provider(file.body.size(), type,
                                     [send](size_t offset, size_t, httplib::DataSink& sink) { return send(offset, sink); });
    }

    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool released_ = false;
    std::map<std::string, File> routes_;
    std::vector<std::string> requests_;
};

} // namespace ostrel::test
