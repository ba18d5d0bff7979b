// Ed25519 signatures over OpenSSL's EVP interface: the updater checks the
// archive and the install manifest with the build's pinned public key; the
// developer tools and the tests sign with a private key in PEM.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::Ed25519 {

using PublicKey = std::array<std::uint8_t, 32>;
using Signature = std::array<std::uint8_t, 64>;

// A PEM public key ("-----BEGIN PUBLIC KEY-----") or the base64 of the raw
// 32 bytes, surrounding white space ignored. Nothing for anything else.
std::optional<PublicKey> parsePublicKey(std::string_view text);
std::string publicKeyBase64(const PublicKey& key);

bool verify(const PublicKey& key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);
// The whole file, memory-mapped (Ed25519 is one-shot); false when it cannot
// be read or the signature does not match.
bool verifyFile(const PublicKey& key, const std::filesystem::path& file, std::span<const std::uint8_t> signature);

class PrivateKey {
public:
    static PrivateKey generate();
    // PKCS#8 PEM ("-----BEGIN PRIVATE KEY-----") of an Ed25519 key; nothing otherwise.
    static std::optional<PrivateKey> fromPEM(std::string_view pem);

    std::string pem() const;
    PublicKey publicKey() const;
    Signature sign(std::span<const std::uint8_t> message) const;
    // Throws std::runtime_error when the file cannot be read.
    Signature signFile(const std::filesystem::path& file) const;

private:
    struct Key;
    explicit PrivateKey(std::shared_ptr<Key> key) : key_(std::move(key)) {}
    std::shared_ptr<Key> key_;
};

} // namespace ostrel::Ed25519
