#include "OstrelCore/Models/ModelFileWholeness.hpp"

#include "OstrelCore/Models/GgmlWhisperModelCheck.hpp"
#include "OstrelCore/Models/ZipDirectoryCheck.hpp"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace ostrel::ModelFileWholeness {
namespace {

constexpr std::string_view ggmlMagic("lmgg", 4); // 0x67676d6c, little-endian
constexpr std::string_view zipEntry("PK\x03\x04", 4);
constexpr std::string_view emptyZip("PK\x05\x06", 4);

// A JSON text that opens an object or an array is whole only when it closes
// it: any cut leaves it open. A bare number or word could be cut and still parse.
std::optional<std::string> jsonProblem(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open())
        return "cannot open " + file.string();
    if (!nlohmann::json::accept(in))
        return "a JSON document that does not close";
    return std::nullopt;
}

} // namespace

std::optional<std::string> problem(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open())
        return "cannot open " + file.string();
    std::string head(4, '\0');
    in.read(head.data(), std::streamsize(head.size()));
    head.resize(size_t(in.gcount()));
    in.clear();
    in.seekg(0);
    char first = '\0';
    in >> std::ws;
    in.get(first);
    in.close();
    try {
        if (head == ggmlMagic) {
            (void)GgmlWhisperModelCheck::validate(file);
            return std::nullopt;
        }
        if (head == zipEntry || head == emptyZip) {
            (void)ZipDirectoryCheck::validate(file);
            return std::nullopt;
        }
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    if (first == '{' || first == '[')
        return jsonProblem(file);
    return "a file of a kind whose structure cannot show that it is whole";
}

} // namespace ostrel::ModelFileWholeness
