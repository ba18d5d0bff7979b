#include "OstrelPlatform/Hashing/Ed25519.hpp"

#include "OstrelCore/Storage/UniqueFd.hpp"
#include "OstrelCore/Text/Base64.hpp"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace ostrel::Ed25519 {

struct PrivateKey::Key {
    EVP_PKEY* pkey = nullptr;
    ~Key() { EVP_PKEY_free(pkey); }
};

namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::string_view trimmed(std::string_view text)
{
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string_view withoutWhitespace(std::string_view text, std::string& storage)
{
    storage.clear();
    for (const char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            storage += c;
    return storage;
}

std::unique_ptr<BIO, decltype(&BIO_free)> memoryBio(std::string_view text)
{
    return {BIO_new_mem_buf(text.data(), int(text.size())), BIO_free};
}

// A read-only mapping of a whole file (an empty file maps to nothing).
class MappedFile {
public:
    explicit MappedFile(const std::filesystem::path& file)
    {
        UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return;
        size_ = size_t(st.st_size);
        ok_ = true;
        if (size_ == 0)
            return;
        void* at = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (at == MAP_FAILED) {
            ok_ = false;
            return;
        }
        data_ = at;
        ::madvise(data_, size_, MADV_SEQUENTIAL);
    }
    ~MappedFile()
    {
        if (data_)
            ::munmap(data_, size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    bool ok() const { return ok_; }
    std::span<const std::uint8_t> bytes() const { return {static_cast<const std::uint8_t*>(data_), data_ ? size_ : 0}; }

private:
    void* data_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

} // namespace

std::optional<PublicKey> parsePublicKey(std::string_view text)
{
    text = trimmed(text);
    PublicKey out{};
    if (text.starts_with("-----BEGIN")) {
        auto bio = memoryBio(text);
        PKey pkey(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
        size_t length = out.size();
        if (!pkey || EVP_PKEY_get_id(pkey.get()) != EVP_PKEY_ED25519
            || EVP_PKEY_get_raw_public_key(pkey.get(), out.data(), &length) != 1 || length != out.size())
            return std::nullopt;
        return out;
    }
    std::string storage;
    const auto raw = Base64::decode(withoutWhitespace(text, storage));
    if (!raw || raw->size() != out.size())
        return std::nullopt;
    std::memcpy(out.data(), raw->data(), out.size());
    return out;
}

std::string publicKeyBase64(const PublicKey& key) { return Base64::encode(key); }

bool verify(const PublicKey& key, std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature)
{
    if (signature.size() != std::tuple_size_v<Signature>)
        return false;
    PKey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool verifyFile(const PublicKey& key, const std::filesystem::path& file, std::span<const std::uint8_t> signature)
{
    const MappedFile mapped(file);
    return mapped.ok() && verify(key, mapped.bytes(), signature);
}

PrivateKey PrivateKey::generate()
{
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    EVP_PKEY_CTX_free);
    auto key = std::make_shared<Key>();
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key->pkey) != 1)
        throw std::runtime_error("cannot generate an Ed25519 key");
    return PrivateKey(std::move(key));
}

std::optional<PrivateKey> PrivateKey::fromPEM(std::string_view pem)
{
    pem = trimmed(pem);
    auto bio = memoryBio(pem);
    auto key = std::make_shared<Key>();
    key->pkey = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!key->pkey || EVP_PKEY_get_id(key->pkey) != EVP_PKEY_ED25519)
        return std::nullopt;
    return PrivateKey(std::move(key));
}

std::string PrivateKey::pem() const
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key_->pkey, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        throw std::runtime_error("cannot write the private key");
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, size_t(length));
}

PublicKey PrivateKey::publicKey() const
{
    PublicKey out{};
    size_t length = out.size();
    if (EVP_PKEY_get_raw_public_key(key_->pkey, out.data(), &length) != 1 || length != out.size())
        throw std::runtime_error("cannot read the public half of the key");
    return out;
}

Signature PrivateKey::sign(std::span<const std::uint8_t> message) const
{
    Signature out{};
    size_t length = out.size();
    MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey) != 1
        || EVP_DigestSign(ctx.get(), out.data(), &length, message.data(), message.size()) != 1 || length != out.size())
        throw std::runtime_error("cannot sign");
    return out;
}

Signature PrivateKey::signFile(const std::filesystem::path& file) const
{
    const MappedFile mapped(file);
    if (!mapped.ok())
        throw std::runtime_error("cannot read " + file.string());
    return sign(mapped.bytes());
}

} // namespace ostrel::Ed25519
