// Test material for the updater: tar.xz archives with chosen (also hostile)
// entries, version trees with a signed manifest, a feed, and a server on
// 127.0.0.1 that serves them.
#pragma once

#include "OstrelApp/Updater/InstallManifest.hpp"
#include "OstrelApp/Updater/UpdateFeed.hpp"
#include "OstrelPlatform/Hashing/Ed25519.hpp"

#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::test {

// A well-formed Ed25519 signature in Base64: 64 zero bytes.
inline const std::string zeroSignature = std::string(86, 'A') + "==";

struct TarEntry {
    enum class Type { file, dir, symlink, hardlink, charDevice, fifo };
    std::string path;
    Type type = Type::file;
    std::string data; // file contents, or the link target
    unsigned mode = 0644;
    long mtime = 86400; // 1970-01-02: far from the time of unpacking
};

// Writes the entries as a tar compressed with xz (or not, when xz is false).
std::string makeTar(const std::vector<TarEntry>& entries, bool xz = true);
// Every regular file and folder below root as tar entries ("bin/Ostrel" ...).
std::vector<TarEntry> entriesOf(const std::filesystem::path& root);

// A minimal version tree: bin/Ostrel, bin/OstrelService, share/readme.txt.
void makeVersionTree(const std::filesystem::path& root, const std::string& marker);
// The tree with a signed manifest, packed.
std::string makeSignedArchive(const std::filesystem::path& scratch, const Ed25519::PrivateKey& key,
                              const std::string& version, std::int64_t build);

std::string feedXML(const std::vector<std::string>& items);
// One <item>; signature base64 of the archive's bytes.
std::string feedItem(std::int64_t build, const std::string& version, const std::string& url, std::int64_t length,
                     const std::string& signatureBase64, const std::string& description = {});
std::string signatureOf(const Ed25519::PrivateKey& key, const std::string& bytes);

class UpdateServer {
public:
    UpdateServer()
    {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard guard(lock_);
            const auto it = routes_.find(req.path);
            if (it == routes_.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "application/octet-stream");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~UpdateServer()
    {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    void serve(const std::string& path, std::string body)
    {
        std::lock_guard guard(lock_);
        routes_[path] = std::move(body);
    }

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::map<std::string, std::string> routes_;
};

} // namespace ostrel::test
