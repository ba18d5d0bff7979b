/*
 * Finds personal, place and organisation names by capitalisation rules and small built-in word
 * lists. tag first makes the text valid UTF-8 and marks each sentence start with an ICU sentence
 * iterator. It then collects letter words with a word iterator, recording each word's case and
 * whether it opens its sentence. A single pass over those words emits ranges, in UTF-16 offsets of
 * the ICU string, for three patterns: an organisation marker followed by capitalised words, a name
 * after an honorific, and runs of adjacent capitalised words or initials, which the lists and the
 * word's position then label or drop.
 */
#include "OstrelPlatform/NameTagger/NameTagger.hpp"

#include "OstrelCore/Text/UTF8.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace ostrel {
namespace {

// Small on purpose: common forms only. Compared in lower case.
const std::set<std::string>& firstNames()
{
    static const std::set<std::string> names{
        // Russian
        "александр", "алексей", "анатолий", "андрей", "антон", "артём", "артем", "борис", "вадим", "валентин",
        "валерий", "василий", "виктор", "виталий", "владимир", "владислав", "вячеслав", "геннадий", "георгий",
        "григорий", "даниил", "денис", "дмитрий", "евгений", "егор", "иван", "игорь", "илья", "кирилл",
        "константин", "леонид", "максим", "михаил", "никита", "николай", "олег", "павел", "пётр", "петр",
        "роман", "руслан", "сергей", "станислав", "степан", "тимур", "фёдор", "федор", "юрий", "ярослав",
        "алина", "алла", "анастасия", "анна", "валентина", "валерия", "вера", "виктория", "галина", "дарья",
        "евгения", "екатерина", "елена", "елизавета", "ирина", "карина", "кристина", "ксения", "лариса",
        "любовь", "людмила", "маргарита", "марина", "мария", "надежда", "наталья", "наталия", "нина", "ольга",
        "полина", "светлана", "софья", "софия", "татьяна", "юлия", "яна",
        // English
        "james", "john", "robert", "michael", "william", "david", "richard", "joseph", "thomas", "charles",
        "christopher", "daniel", "matthew", "anthony", "mark", "paul", "steven", "andrew", "kevin", "brian",
        "george", "edward", "peter", "mary", "patricia", "jennifer", "linda", "elizabeth", "barbara", "susan",
        "jessica", "sarah", "karen", "nancy", "lisa", "margaret", "sandra", "emily", "michelle", "laura",
        "anna", "emma", "olivia", "sophia", "kate", "alice", "helen", "anne", "jane", "maria",
    };
    return names;
}

const std::set<std::string>& places()
{
    // Multiword places appear as their separate words ("new", "york") because each word is tested
    // on its own.
    static const std::set<std::string> list{
        "москва", "санкт-петербург", "петербург", "питер", "новосибирск", "екатеринбург", "казань",
        "нижний", "самара", "омск", "ростов", "уфа", "красноярск", "воронеж", "пермь", "волгоград", "сочи",
        "краснодар", "владивосток", "калининград", "россия", "украина", "беларусь", "казахстан", "германия",
        "франция", "китай", "америка", "сша", "лондон", "париж", "берлин", "минск", "киев",
        "moscow", "london", "paris", "berlin", "new", "york", "boston", "chicago", "russia", "germany",
        "france", "china", "england", "america", "california", "texas", "tokyo", "madrid", "rome",
    };
    return list;
}

const std::set<std::string>& organizationMarkers()
{
    static const std::set<std::string> list{
        "ооо", "оао", "зао", "пао", "ао", "нко", "ип", "гк", "фгуп", "муп", "банк", "холдинг", "группа",
        "inc", "ltd", "llc", "corp", "corporation", "company", "gmbh", "plc", "bank", "group", "holdings",
    };
    return list;
}

const std::set<std::string>& honorifics()
{
    static const std::set<std::string> list{"господин", "госпожа", "гражданин", "гражданка", "mr", "mrs", "ms",
                                            "miss", "dr", "sir", "madam", "prof", "профессор", "доктор"};
    return list;
}

// Uses the root locale, so no language-specific case rules apply. The copy is needed because
// toLower changes its string in place.
std::string lowerUTF8(const icu::UnicodeString& s)
{
    std::string out;
    icu::UnicodeString copy(s);
    copy.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// Known forms in lower case, with the common Russian case endings allowed
// after the stem ("анной", "ивану").
bool inList(const std::set<std::string>& list, const std::string& lower)
{
    // Tries an exact match first, then stems. Up to three code points are cut while at least three
    // remain, and each stem is tried bare and with "а", "я", "й" or "ь". For example, "анной" cut
    // by two gives "анн"; adding "а" makes "анна", which is listed.
    if (list.count(lower))
        return true;
    const std::u32string word = UTF8::decode(lower);
    for (std::size_t cut = 1; cut <= 3 && cut + 3 <= word.size(); ++cut) {
        const std::string stem = UTF8::encode(word.substr(0, word.size() - cut));
        for (const char* ending : {"", "а", "я", "й", "ь"})
            if (list.count(stem + ending))
                return true;
    }
    return false;
}

// start and end are UTF-16 offsets into the ICU string. They serve both as output ranges and for
// checking what lies between two words.
struct Word {
    int32_t start;
    int32_t end;
    icu::UnicodeString text;
    std::string lower;
    bool capitalised;   // first letter upper-case, not all upper-case
    bool allCaps;       // two or more letters, all upper-case
    bool initial;       // one upper-case letter followed by "."
    bool sentenceStart;
};

// Only white space may separate the words of a name; after an initial, its dot too.
bool onlySpaceBetween(const icu::UnicodeString& text, int32_t from, int32_t to, bool afterInitial = false)
{
    // Every code unit between the two words must be white space, except that right after an
    // initial the first one may be its dot. A comma or hyphen between words therefore splits
    // "Ivan, Petrov" into two runs.
    for (int32_t i = from; i < to; ++i) {
        const UChar c = text[i];
        if (!(u_isUWhiteSpace(c) || (afterInitial && i == from && c == u'.')))
            return false;
    }
    return true;
}

bool adjacent(const icu::UnicodeString& text, const Word& a, const Word& b)
{
    return onlySpaceBetween(text, a.end, b.start, a.initial);
}

// Creating a break iterator costs far more than using one, so each thread
// keeps one per kind and language (they are not thread-safe). While in use it
// borrows the caller's text, and lets go of it when the scope ends.
class BorrowedIterator {
public:
    // The iterator comes from this thread's cache and is pointed at TEXT, so TEXT must outlive
    // this object.
    BorrowedIterator(bool sentences, NameTagger::Language language, const icu::UnicodeString& text)
        : it_(cached(sentences, language))
    {
        it_.setText(text);
    }
    ~BorrowedIterator()
    {
        // Resetting to an empty string on scope exit keeps the cached iterator from referring to
        // the caller's text once that text is gone.
        static const icu::UnicodeString empty;
        it_.setText(empty);
    }
    BorrowedIterator(const BorrowedIterator&) = delete;
    BorrowedIterator& operator=(const BorrowedIterator&) = delete;

    icu::BreakIterator* operator->() const { return &it_; }

private:
    static icu::BreakIterator& cached(bool sentences, NameTagger::Language language)
    {
        // Indexed by [sentences][russian]; every language other than russian shares the English
        // slot.
        thread_local std::unique_ptr<icu::BreakIterator> iterators[2][2];
        const bool russian = language == NameTagger::Language::russian;
        auto& slot = iterators[sentences][russian];
        if (!slot) {
            const icu::Locale locale = russian ? icu::Locale("ru") : icu::Locale("en");
            UErrorCode status = U_ZERO_ERROR;
            slot.reset(sentences ? icu::BreakIterator::createSentenceInstance(locale, status)
                                 : icu::BreakIterator::createWordInstance(locale, status));
            // A failed creation leaves the slot empty before throwing, so a later call tries again
            // instead of reusing a broken iterator.
            if (U_FAILURE(status) || !slot) {
                slot.reset();
                throw std::runtime_error(std::string("ICU break iterator unavailable: ") + u_errorName(status));
            }
        }
        return *slot;
    }

    icu::BreakIterator& it_;
};

} // namespace

std::vector<NameTagger::TaggedRange> NameTagger::tag(std::string_view rawText) const
{
    // Invalid UTF-8 is sanitised first, so fromUTF8 is given well-formed input.
    const std::string valid = UTF8::isValid(rawText) ? std::string(rawText) : UTF8::sanitized(rawText);
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(valid);

    // Every sentence boundary is recorded, from first() at 0 through the text's end; word starts
    // are looked up here.
    std::set<int32_t> sentenceStarts;
    {
        const BorrowedIterator it(true, language_, text);
        for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next())
            sentenceStarts.insert(b);
    }

    std::vector<Word> words;
    {
        const BorrowedIterator it(false, language_, text);
        int32_t start = it->first();
        bool firstInSentence = true;
        // Each step yields the span from start to end between two successive word boundaries.
        // Spaces and punctuation come back as spans without a letter status.
        for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
            if (sentenceStarts.count(start))
                firstInSentence = true;
            const int status = it->getRuleStatus();
            // Only letter and kana statuses are kept as words. A number span also clears the
            // sentence-start flag, so in "5 Ivan came" the word "Ivan" is not a sentence start;
            // punctuation leaves the flag as it is.
            if (status < UBRK_WORD_LETTER || status >= UBRK_WORD_KANA_LIMIT) {
                // Digits also end "the first word of the sentence".
                if (status >= UBRK_WORD_NUMBER && status < UBRK_WORD_NUMBER_LIMIT)
                    firstInSentence = false;
                continue;
            }
            // The flag belongs only to the first kept word of a sentence and is cleared at once.
            Word w{start, end, icu::UnicodeString(text, start, end - start), {}, false, false, false, firstInSentence};
            firstInSentence = false;
            w.lower = lowerUTF8(w.text);
            const UChar32 first = w.text.char32At(0);
            int32_t letters = 0, upper = 0;
            for (int32_t i = 0; i < w.text.length(); i = w.text.moveIndex32(i, 1)) {
                const UChar32 c = w.text.char32At(i);
                if (u_isalpha(c)) {
                    ++letters;
                    if (u_isupper(c))
                        ++upper;
                }
            }
            const bool firstUpper = u_isupper(first) || u_istitle(first);
            w.allCaps = letters >= 2 && upper == letters;
            // A lone capital letter (English "I") is no name unless it is an initial.
            w.capitalised = firstUpper && !w.allCaps && letters >= 2;
            // An initial is exactly one upper-case letter with a '.' directly after it in the
            // text, as "J." in "J. Smith".
            w.initial = letters == 1 && firstUpper && end < text.length() && text[end] == u'.';
            words.push_back(std::move(w));
        }
    }

    std::vector<TaggedRange> out;
    // Ranges are a start and a length in UTF-16 code units of the ICU string, not bytes of
    // rawText.
    const auto emit = [&](int32_t from, int32_t to, Tag tag) {
        out.push_back({from, to - from, tag});
    };
    for (std::size_t i = 0; i < words.size();) {
        const Word& w = words[i];
        const bool marker = organizationMarkers().count(w.lower) > 0;

        // An organisation marker followed (quotes allowed) by a capitalised name: «ООО "Ромашка"».
        if (marker && (w.allCaps || w.capitalised) && i + 1 < words.size()) {
            std::size_t j = i + 1;
            int32_t end = w.end;
            // The run takes capitalised or all-caps words up to the next marker. The first word
            // after the marker may be separated from it by anything, such as an opening quote;
            // later words only by spaces.
            while (j < words.size() && (words[j].capitalised || words[j].allCaps) && !organizationMarkers().count(words[j].lower)
                   && (j == i + 1 || adjacent(text, words[j - 1], words[j]))) {
                end = words[j].end;
                ++j;
            }
            // With no capitalised word after it, the marker falls through to the rules below.
            if (j > i + 1) {
                // A closing quote belongs to the name.
                if (end < text.length() && (text[end] == u'"' || text[end] == u'»' || text[end] == u'”'))
                    ++end;
                emit(w.start, end, Tag::organizationName);
                i = j;
                continue;
            }
        }

        const bool honorific = honorifics().count(w.lower) > 0;
        const bool startsName = w.capitalised || w.initial;
        if (!startsName || honorific || w.allCaps) {
            // After an honorific the next capitalised word is a name even at a sentence start.
            if (honorific && i + 1 < words.size() && words[i + 1].capitalised) {
                std::size_t j = i + 1;
                while (j + 1 < words.size() && (words[j + 1].capitalised || words[j + 1].initial)
                       && adjacent(text, words[j], words[j + 1]))
                    ++j;
                emit(words[i + 1].start, words[j].end, Tag::personalName);
                i = j + 1;
                continue;
            }
            ++i;
            continue;
        }

        // A run of capitalised words and initials separated only by spaces.
        std::size_t j = i;
        // Unlike the marker run, this run stops at an organisation marker, which is then tested as
        // a trailing marker.
        while (j + 1 < words.size() && (words[j + 1].capitalised || words[j + 1].initial)
               && !organizationMarkers().count(words[j + 1].lower)
               && adjacent(text, words[j], words[j + 1]))
            ++j;
        std::size_t first = i;
        bool known = false, place = false, anyInitial = false;
        // known, place and anyInitial look at the whole run, including a sentence-start word that
        // may be dropped below.
        for (std::size_t k = i; k <= j; ++k) {
            known = known || inList(firstNames(), words[k].lower);
            place = place || inList(places(), words[k].lower);
            anyInitial = anyInitial || words[k].initial;
        }
        // A capitalised word that merely starts a sentence is no name unless a list knows it.
        if (w.sentenceStart && !inList(firstNames(), w.lower) && !inList(places(), w.lower) && !w.initial)
            ++first;
        // A marker of any case directly after the run, as in "Ромашка ООО" or "Acme Inc", turns
        // the kept run plus the marker into an organisation name, and the scan resumes after the
        // marker.
        const bool trailingMarker = j + 1 < words.size() && organizationMarkers().count(words[j + 1].lower)
            && adjacent(text, words[j], words[j + 1]);
        if (first <= j) {
            int32_t end = words[j].end;
            if (words[j].initial)
                ++end; // the initial's dot
            if (trailingMarker) {
                emit(words[first].start, words[j + 1].end, Tag::organizationName);
                i = j + 2;
                continue;
            }
            // A run made only of initials, such as "J. K.", is not emitted; one capitalised word
            // in the run is enough to emit it.
            const bool onlyInitials = anyInitial && std::all_of(words.begin() + static_cast<std::ptrdiff_t>(first),
                                                                words.begin() + static_cast<std::ptrdiff_t>(j) + 1,
                                                                [](const Word& x) { return x.initial; });
            if (!onlyInitials)
                emit(words[first].start, end, place && !known ? Tag::placeName : Tag::personalName);
        }
        i = j + 1;
    }
    return out;
}

} // namespace ostrel
