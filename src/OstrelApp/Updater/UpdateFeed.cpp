/*
 * Turns an update feed's XML into UpdateItem records and picks the newest one. parse() drives a
 * namespace-aware expat parser, and each callback forwards into one Parse object. start() tracks
 * element depth and opens an item or a field, onText() appends character data only while a field
 * is open, and end() stores the field's text or closes the item. endItem() keeps an item only if
 * every required piece is present and nothing was duplicated or malformed. A DTD, an entity
 * declaration or a root other than rss stops the parser with a reason that parse() throws, and
 * best() then scans the kept items for the highest build.
 */
#include "OstrelApp/Updater/UpdateFeed.hpp"

#include "OstrelCore/Text/Base64.hpp"
#include "OstrelPlatform/Net/HttpFetch.hpp"

#include <charconv>
#include <cstring>
#include <memory>

#include <expat.h>

namespace ostrel::UpdateFeed {
namespace {

// expat joins a namespaced name as uri, this byte, local name; split() relies on the byte
// occurring in neither part.
constexpr char separator = '\x01';

// Names arrive as "uri<sep>local" for namespaced ones, "local" otherwise.
struct Name {
    std::string_view uri;
    std::string_view local;
};

// Splits at the first separator. With none, uri stays empty, and that is how the code tells
// unqualified names, including plain attributes, from namespaced ones.
Name split(const XML_Char* raw)
{
    const std::string_view name(raw);
    const size_t at = name.find(separator);
    if (at == std::string_view::npos)
        return {{}, name};
    return {name.substr(0, at), name.substr(at + 1)};
}

// Trims spaces, tabs and line breaks, then requires the rest to be all decimal digits with a value
// above zero: " 42\n" gives 42, while "0", "+5", "-3", "12a" and values beyond int64 give nothing.
std::optional<std::int64_t> positiveInteger(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t' || text.front() == '\r'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    std::int64_t value = 0;
    // from_chars would accept a leading minus, so a digit is required first.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value <= 0)
        return std::nullopt;
    return value;
}

enum class Field { none, build, displayVersion, description };

// The state shared by every expat callback for one document. depth counts the open elements, so
// the root is at 1 and an item under rss/channel is at 3.
struct Parse {
    XML_Parser parser = nullptr;
    std::vector<UpdateItem> items;
    std::string error;
    int depth = 0;
    bool sawRss = false;

    // The item being read (depth of its element), and the field whose text is collected.
    bool inItem = false;
    int itemDepth = 0;
    // Set by any duplicate or invalid field or enclosure. The item is then dropped at its end tag
    // while parsing goes on.
    bool itemBad = false;
    Field field = Field::none;
    // The depth of the open field element. Its end tag is the one seen at this same depth.
    int fieldDepth = 0;
    std::string text;
    std::optional<std::int64_t> build;
    std::optional<std::string> displayVersion;
    std::optional<std::string> description;
    bool hasEnclosure = false;
    UpdateItem enclosure;

    // Keeps the first reason only. XML_StopParser makes the running XML_Parse call return failure,
    // and parse() then reports this reason instead of a syntax error.
    void stop(std::string why)
    {
        if (error.empty())
            error = std::move(why);
        XML_StopParser(parser, XML_FALSE);
    }

    // Clears every value left from the previous item, so fields never carry over between items.
    void beginItem()
    {
        inItem = true;
        itemDepth = depth;
        itemBad = false;
        build.reset();
        displayVersion.reset();
        description.reset();
        hasEnclosure = false;
        enclosure = {};
    }

    // An item counts only with a positive build, a non-empty display version and one valid
    // enclosure. Only the description may be missing, and then it becomes empty.
    void endItem()
    {
        inItem = false;
        if (itemBad || !build || !displayVersion || displayVersion->empty() || !hasEnclosure)
            return;
        UpdateItem item = enclosure;
        item.build = *build;
        item.displayVersion = *displayVersion;
        item.description = description.value_or("");
        items.push_back(std::move(item));
    }

    // expat passes attributes as a null-terminated array of name/value pairs, hence the step of
    // two.
    void readEnclosure(const XML_Char** attributes)
    {
        if (hasEnclosure) {
            itemBad = true; // two archives: which one is signed for this build?
            return;
        }
        std::optional<std::string> url;
        std::optional<std::int64_t> length;
        std::optional<std::vector<std::uint8_t>> signature;
        for (int i = 0; attributes[i]; i += 2) {
            const Name name = split(attributes[i]);
            const std::string_view value = attributes[i + 1];
            if (name.uri.empty() && name.local == "url")
                url = HttpFetch::checkedURL(std::string(value));
            else if (name.uri.empty() && name.local == "length")
                length = positiveInteger(value);
            else if (name.uri == xmlNamespace && name.local == "ed25519")
                signature = Base64::decode(value);
        }
        // A URL, a positive length up to maxArchiveBytes and a decoded signature of exactly the
        // signature array's size are all required. If any is missing, the item is marked bad and
        // the enclosure is not partly filled.
        if (!url || !length || *length > maxArchiveBytes || !signature || signature->size() != enclosure.signature.size()) {
            itemBad = true;
            return;
        }
        hasEnclosure = true;
        enclosure.archiveURL = *url;
        enclosure.length = *length;
        // The size was checked equal above, so this copies exactly one signature.
        std::memcpy(enclosure.signature.data(), signature->data(), enclosure.signature.size());
    }

    void start(const XML_Char* rawName, const XML_Char** attributes)
    {
        ++depth;
        const Name name = split(rawName);
        // The root must be an unqualified rss element; anything else stops parsing at once.
        if (depth == 1) {
            if (!name.uri.empty() || name.local != "rss")
                stop("not an RSS document");
            sawRss = true;
            return;
        }
        if (field != Field::none)
            return; // markup inside a field: its text still counts
        if (!inItem) {
            // Only items at depth 3, as in rss/channel/item, are read. An item directly under rss
            // or nested deeper is ignored.
            if (depth == 3 && name.uri.empty() && name.local == "item")
                beginItem();
            return;
        }
        // Only direct children of the item are read, so same-named elements deeper inside are
        // skipped.
        if (depth != itemDepth + 1)
            return;
        if (name.uri.empty() && name.local == "enclosure") {
            readEnclosure(attributes);
            return;
        }
        Field f = Field::none;
        if (name.uri == xmlNamespace && name.local == "build")
            f = Field::build;
        else if (name.uri == xmlNamespace && name.local == "displayVersion")
            f = Field::displayVersion;
        else if (name.uri.empty() && name.local == "description")
            f = Field::description;
        if (f != Field::none) {
            field = f;
            fieldDepth = depth;
            text.clear();
        }
    }

    void end()
    {
        // Only the end tag at the field's own depth closes it. End tags of markup nested inside
        // the field fall through and only lower depth.
        if (field != Field::none && depth == fieldDepth) {
            switch (field) {
            case Field::build:
                // A second build marks the item bad and keeps the first value. An unparsable build
                // leaves it empty and also marks the item bad.
                if (build || !(build = positiveInteger(text)))
                    itemBad = true;
                break;
            case Field::displayVersion:
                // A repeat marks the item bad; the overwrite is harmless because endItem() then
                // drops the item.
                if (displayVersion)
                    itemBad = true;
                displayVersion = text;
                break;
            case Field::description:
                if (description)
                    itemBad = true;
                description = text;
                break;
            case Field::none:
                break;
            }
            field = Field::none;
        } else if (inItem && depth == itemDepth) {
            endItem();
        }
        --depth;
    }
};

void XMLCALL onStart(void* user, const XML_Char* name, const XML_Char** attributes)
{
    static_cast<Parse*>(user)->start(name, attributes);
}
void XMLCALL onEnd(void* user, const XML_Char*) { static_cast<Parse*>(user)->end(); }
// One field's text may arrive in several chunks, hence the append.
void XMLCALL onText(void* user, const XML_Char* s, int length)
{
    auto* p = static_cast<Parse*>(user);
    if (p->field != Field::none)
        p->text.append(s, size_t(length));
}
// Any DOCTYPE stops the parse, so no entity defined in a DTD can ever expand.
void XMLCALL onDoctype(void* user, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    static_cast<Parse*>(user)->stop("the feed carries a DTD");
}
void XMLCALL onEntityDecl(void* user, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                          const XML_Char*, const XML_Char*)
{
    static_cast<Parse*>(user)->stop("the feed declares an entity");
}

} // namespace

std::vector<UpdateItem> parse(std::string_view xml)
{
    // The cap also keeps the int cast in the XML_Parse call below in range.
    if (xml.size() > maxFeedBytes)
        throw Error("the feed is larger than " + std::to_string(maxFeedBytes) + " bytes");
    std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
        XML_ParserCreateNS(nullptr, separator), XML_ParserFree);
    if (!parser)
        throw Error("cannot start the XML parser");
    Parse p;
    p.parser = parser.get();
    XML_SetUserData(p.parser, &p);
    XML_SetElementHandler(p.parser, onStart, onEnd);
    XML_SetCharacterDataHandler(p.parser, onText);
    XML_SetStartDoctypeDeclHandler(p.parser, onDoctype);
    XML_SetEntityDeclHandler(p.parser, onEntityDecl);
    // No external entity is ever fetched or read.
    XML_SetParamEntityParsing(p.parser, XML_PARAM_ENTITY_PARSING_NEVER);
    const XML_Status status = XML_Parse(p.parser, xml.data(), int(xml.size()), XML_TRUE);
    // Checked before status because a stopped parser also reports failure; this keeps the specific
    // reason.
    if (!p.error.empty())
        throw Error(p.error);
    if (status != XML_STATUS_OK)
        throw Error(std::string("the feed is not well-formed XML: ") + XML_ErrorString(XML_GetErrorCode(p.parser))
                    + " at line " + std::to_string(XML_GetCurrentLineNumber(p.parser)));
    if (!p.sawRss)
        throw Error("not an RSS document");
    return std::move(p.items);
}

// The strict greater-than keeps the first of equal builds: builds 40, 42, 42 give the first 42. An
// empty list gives nothing.
std::optional<UpdateItem> best(const std::vector<UpdateItem>& items)
{
    const UpdateItem* winner = nullptr;
    for (const auto& item : items)
        if (!winner || item.build > winner->build)
            winner = &item;
    if (!winner)
        return std::nullopt;
    return *winner;
}

} // namespace ostrel::UpdateFeed
