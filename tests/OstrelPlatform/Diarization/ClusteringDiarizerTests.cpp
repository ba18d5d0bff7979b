/*
 * Checks the clustering diarizer end to end on synthetic conversations, and its BicClustering
 * helpers on Gaussian data. Conversations come from the speech fixtures, whose truth spans give
 * each voice an index. score compares the diarizer's spans with those indices frame by frame. It
 * maps hypothesis labels to truth speakers one to one and reports accuracy, DER and the number of
 * distinct labels. Some tests call diarize directly; others go through the manager a component
 * loads, which adds a start time and checks the sample rate. The BicClustering tests build
 * GaussianStats from seeded generators, so their expected labels do not change between runs.
 */
#include "OstrelPlatform/Diarization/BicClustering.hpp"
#include "OstrelPlatform/Diarization/ClusteringDiarizer.hpp"

#include "SpeechFixtures.hpp"
#include "Support/TempEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <set>

namespace ostrel::diarization {
namespace {

using test::Conversation;
using test::Turn;

// Ten sentences, indexed by turn number. The four-voice cast has twelve turns, so it wraps around
// modulo the size.
const std::vector<std::string> sentences{
    "Good morning, thank you for calling. How can I help you today?",
    "Hello. I would like to ask about the order I placed last week.",
    "Of course. Could you tell me the order number, please?",
    "Yes, it is four five seven, two one nine. It has not arrived yet.",
    "Let me check that for you. It was sent on Monday from our warehouse.",
    "That is strange. The tracking page still says it is being prepared.",
    "I see. I will open a ticket and call the delivery company right now.",
    "Thank you. Can you also send me an email when you know more?",
    "Certainly. You will hear from us before the end of the day.",
    "Great, that helps a lot. Have a nice day.",
};

// Alternates two voices over every sentence: even turns are voice a and odd turns voice b. So a
// speaks first and takes truth index 0 when its turn is audible.
Conversation twoVoices(const std::string& a, const std::string& b, double gap)
{
    std::vector<Turn> turns;
    for (std::size_t i = 0; i < sentences.size(); ++i)
        turns.push_back({i % 2 ? b : a, sentences[i]});
    // Uses the fixture's default lead, so the conversation starts with 0.5 s of silence.
    return test::makeConversation(turns, gap);
}

// Result of score. The two fractions are taken over scored speech frames; speakers counts the
// distinct labels in the hypothesis.
struct Score {
    double accuracy = 0; // speech outside the collars with the right speaker
    double der = 0;      // (missed + false alarm + confusion) / speech, outside the collars
    // Distinct speakerId values among all spans, including labels that the mapping leaves
    // unmatched.
    std::size_t speakers = 0;
};

// Frame-level scoring at 10 ms with the best one-to-one mapping found greedily.
Score score(const Conversation& c, const std::vector<SpeakerSegment>& spans, double collar = 0.5)
{
    // A 10 ms frame is 160 samples at 16 kHz, and one extra frame covers a partial tail: 16 001
    // samples give 101 frames.
    const int frames = int(double(c.samples.size()) / 160) + 1;
    // -1 marks silence; where truth spans overlap, a later span overwrites an earlier one.
    std::vector<int> truth(std::size_t(frames), -1);
    std::vector<bool> scored(std::size_t(frames), true);
    for (const auto& t : c.truth) {
        for (int f = int(t.start * 100); f < int(t.end * 100) && f < frames; ++f)
            truth[std::size_t(f)] = t.speaker;
        // Each truth boundary removes collar seconds on both sides from scoring. With the default
        // 0.5, an edge at 3.0 s unscores frames 250 to 349.
        for (double edge : {t.start, t.end})
            for (int f = std::max(0, int((edge - collar) * 100)); f < std::min(frames, int((edge + collar) * 100)); ++f)
                scored[std::size_t(f)] = false;
    }
    std::map<std::string, int> ids;
    std::vector<int> hyp(std::size_t(frames), -1);
    for (const auto& s : spans) {
        // Hypothesis labels get small integers in order of first appearance; try_emplace keeps the
        // id already given to a repeated speakerId.
        const int id = ids.try_emplace(s.speakerId, int(ids.size())).first->second;
        for (int f = int(s.start * 100); f < int(s.end * 100) && f < frames; ++f)
            hyp[std::size_t(f)] = id;
    }
    // Counts scored frames where both truth and hypothesis have a speaker, per pair of hypothesis
    // id and truth speaker.
    std::map<std::pair<int, int>, int> overlap;
    for (int f = 0; f < frames; ++f)
        if (scored[std::size_t(f)] && truth[std::size_t(f)] >= 0 && hyp[std::size_t(f)] >= 0)
            ++overlap[{hyp[std::size_t(f)], truth[std::size_t(f)]}];
    std::map<int, int> mapping;
    std::set<int> usedTruth;
    // Greedy one-to-one matching. Each round takes the largest remaining overlap whose hypothesis
    // and truth speaker are both still free. Only a strictly greater count replaces the pick, so a
    // tie keeps the pair that comes first in map order.
    while (true) {
        int best = 0;
        std::pair<int, int> pick{-1, -1};
        for (const auto& [key, count] : overlap)
            if (!mapping.contains(key.first) && !usedTruth.contains(key.second) && count > best) {
                best = count;
                pick = key;
            }
        // Stops when no pair with a positive count is left, so surplus hypothesis or truth
        // speakers stay unmapped.
        if (pick.first < 0)
            break;
        mapping[pick.first] = pick.second;
        usedTruth.insert(pick.second);
    }
    double speech = 0, correct = 0, errors = 0;
    for (int f = 0; f < frames; ++f) {
        if (!scored[std::size_t(f)])
            continue;
        const int t = truth[std::size_t(f)], h = hyp[std::size_t(f)];
        // An unmapped hypothesis label becomes -2. That never equals a truth index, so its frames
        // count as confusion.
        const int mapped = h >= 0 && mapping.contains(h) ? mapping[h] : (h >= 0 ? -2 : -1);
        // Every truth speech frame counts once in the denominator. A matching label is correct;
        // silence or a wrong label is an error.
        if (t >= 0) {
            ++speech;
            if (mapped == t)
                ++correct;
            else
                ++errors; // missed or confused
        } else if (h >= 0) {
            // Hypothesis speech over true silence adds to errors but not to speech, so DER can
            // exceed 1.
            ++errors; // false alarm
        }
    }
    // With no scored speech, both fractions are 0 rather than a division by zero.
    return {speech ? correct / speech : 0, speech ? errors / speech : 0, ids.size()};
}

TEST(ClusteringDiarizer, TwoVoicesTakingTurnsAreTwoSpeakers)
{
    // Pairs of espeak-ng voices, each with the silence in seconds between turns.
    const std::vector<std::tuple<std::string, std::string, double>> cases{
        {"en+m3", "en+f3", 0.4}, {"en-us+m1", "en-us+f2", 0.6}, {"ru+m5", "ru+f4", 0.3}, {"en+f5", "en+m7", 0.5}, {"en+m2", "en+f4", 0.8}};
    for (const auto& [a, b, gap] : cases) {
        const auto c = twoVoices(a, b, gap);
        const auto spans = ClusteringDiarizer::diarize(c.samples, {});
        const auto s = score(c, spans);
        std::cout << a << " / " << b << ": " << s.speakers << " speakers, accuracy " << s.accuracy << ", DER "
                  << s.der << "\n";
        EXPECT_EQ(s.speakers, 2u) << a << " " << b;
        EXPECT_GE(s.accuracy, 0.9) << a << " " << b;
        ASSERT_FALSE(spans.empty());
        // The first span must be labelled S1, and each span must end no later than the next one
        // starts, within 1e-6 s.
        EXPECT_EQ(spans.front().speakerId, "S1");
        for (std::size_t i = 1; i < spans.size(); ++i)
            EXPECT_LE(spans[i - 1].end, spans[i].start + 1e-6);
    }
}

TEST(ClusteringDiarizer, OneVoiceIsOneSpeaker)
{
    // All ten sentences in one voice with 0.5 s gaps; a single label must cover them.
    for (const std::string voice : {"en+m3", "en+f3", "ru+m5", "en+f5", "en+m7", "en+m2"}) {
        std::vector<Turn> turns;
        for (const auto& s : sentences)
            turns.push_back({voice, s});
        const auto c = test::makeConversation(turns, 0.5);
        const auto spans = ClusteringDiarizer::diarize(c.samples, {});
        const auto s = score(c, spans);
        std::cout << voice << ": " << s.speakers << " speakers, accuracy " << s.accuracy << "\n";
        EXPECT_EQ(s.speakers, 1u) << voice;
        EXPECT_GE(s.accuracy, 0.9) << voice;
    }
}

// Russian text for the Russian voices. The mixed-language test reads it at half the turn index.
const std::vector<std::string> russianSentences{
    "Добрый день, спасибо, что позвонили.",
    "Я хотел бы узнать о заказе, который сделал на прошлой неделе.",
    "Сейчас я проверю, одну минуту.",
    "Его отправили в понедельник с нашего склада.",
    "Хорошо, я открою заявку и позвоню в службу доставки.",
};

// Counts distinct speakerId values without regard to the truth.
std::size_t speakerCount(const std::vector<SpeakerSegment>& spans)
{
    std::set<std::string> ids;
    for (const auto& s : spans)
        ids.insert(s.speakerId);
    return ids.size();
}

// Voices from another engine than the one the settings were chosen on:
// a Scottish and an American male, an American female, a diphone voice.
TEST(ClusteringDiarizer, VoicesOfAnotherEngineAreSeparated)
{
    for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
             {"flite:awb", "flite:slt"}, {"flite:rms", "flite:slt"}, {"flite:kal16", "flite:slt"}, {"flite:awb", "flite:rms"}}) {
        const auto c = twoVoices(a, b, 0.6);
        // A collar of 0.25 s instead of 0.5 leaves more frames near turn edges in the score.
        const auto s = score(c, ClusteringDiarizer::diarize(c.samples, {}), 0.25);
        std::cout << a << " / " << b << ": " << s.speakers << " speakers, DER " << s.der << "\n";
        EXPECT_EQ(s.speakers, 2u) << a << " " << b;
        EXPECT_LE(s.der, 0.15) << a << " " << b;
    }
}

// A low voice speaking Russian and a high one speaking English: pitch and
// language both differ, and the two must not be heard as one.
TEST(ClusteringDiarizer, LowRussianAndHighEnglishVoiceAreTwoSpeakers)
{
    std::vector<Turn> turns;
    // Even turns are the Russian voice reading russianSentences[i / 2]; odd turns are the English
    // voice reading sentences[i]. Since i stops at 7, i / 2 stays within the five Russian
    // sentences.
    for (std::size_t i = 0; i < 8; ++i)
        turns.push_back(i % 2 ? Turn{"en+f4", sentences[i]} : Turn{"ru+m1", russianSentences[i / 2]});
    const auto c = test::makeConversation(turns, 0.8);
    const auto s = score(c, ClusteringDiarizer::diarize(c.samples, {}), 0.25);
    EXPECT_EQ(s.speakers, 2u);
    EXPECT_LE(s.der, 0.15);
}

// Three and four voices of both engines in one call, in no fixed order.
TEST(ClusteringDiarizer, ThreeAndFourVoicesAreCounted)
{
    const std::vector<std::vector<std::string>> casts{
        {"en+m3", "flite:slt", "en-us+f2"}, {"flite:awb", "en+f4", "flite:rms", "en-us+m7"}};
    for (const auto& cast : casts) {
        std::vector<Turn> turns;
        // A fixed speaking order over voice indices 0 to 3. Indices past the cast are skipped, so
        // the three-voice cast gets nine turns.
        const std::size_t order[] = {0, 1, 2, 0, 3, 1, 2, 3, 1, 0, 2, 3};
        for (std::size_t i = 0; i < std::size(order); ++i)
            if (order[i] < cast.size())
                turns.push_back({cast[order[i]], sentences[i % sentences.size()]});
        const auto c = test::makeConversation(turns, 0.5);
        const auto s = score(c, ClusteringDiarizer::diarize(c.samples, {}), 0.25);
        std::cout << cast.size() << " voices: " << s.speakers << " speakers, DER " << s.der << "\n";
        EXPECT_EQ(s.speakers, cast.size());
        EXPECT_LE(s.der, 0.15);
    }
}

// Two sentences of one voice: no short first span of a second speaker.
TEST(ClusteringDiarizer, TwoSentencesOfOneVoiceAreOneSpeaker)
{
    for (const std::string voice : {"en+m3", "flite:slt", "ru+m1"}) {
        // Russian voices read the Russian text; the others read English.
        const auto& text = voice.starts_with("ru") ? russianSentences : sentences;
        const auto c = test::makeConversation({{voice, text[0]}, {voice, text[1]}}, 0.4);
        const auto spans = ClusteringDiarizer::diarize(c.samples, {});
        EXPECT_EQ(speakerCount(spans), 1u) << voice;
        EXPECT_GE(score(c, spans).accuracy, 0.9) << voice;
    }
}

// Items drawn around one of several means, ranked by a similarity that
// knows their source only roughly: the tree follows the similarity, the
// criterion on the pooled frames decides how many clusters stay, one
// source included, and never more than asked for.
TEST(BicClustering, LinkageKeepsTheSourcesTheCriterionSeparates)
{
    // Fixed seeds make both the drawn frames and the similarity jitter the same on every run.
    std::mt19937 random(11);
    std::normal_distribution<float> normal;
    std::uniform_real_distribution<double> jitter(-0.2, 0.2);
    struct Case {
        std::vector<int> sources;
        int maxClusters;
        std::vector<int> expected;
    };
    // Each case gives every item's source, the cap on clusters, and the expected labels. The
    // single-item case expects 0 for source 1, so labels count clusters rather than copying source
    // numbers.
    const std::vector<Case> cases{
        {{0, 1, 0, 1, 1, 0}, 8, {0, 1, 0, 1, 1, 0}},
        {{0, 0, 0, 0, 0, 0, 0}, 8, {0, 0, 0, 0, 0, 0, 0}},
        {{0, 1, 2, 0, 2, 1, 2}, 8, {0, 1, 2, 0, 2, 1, 2}},
        {{0, 1, 2, 2, 1, 0}, 2, {0, 1, 1, 1, 1, 0}},
        {{1}, 8, {0}},
    };
    for (const auto& c : cases) {
        std::vector<BicClustering::GaussianStats> items;
        for (int source : c.sources) {
            // Each item pools 150 three-dimensional frames. The source moves the first coordinate
            // by 3 per index, and source 2 also moves the third by -2.
            BicClustering::GaussianStats g(3);
            for (int t = 0; t < 150; ++t) {
                const float x[3] = {normal(random) + 3.0f * float(source), normal(random), normal(random) - 2.0f * float(source == 2)};
                g.add(x);
            }
            items.push_back(std::move(g));
        }
        const std::size_t n = c.sources.size();
        // A row-major n by n matrix, filled symmetrically. Pairs get 0.8 within a source and 0.1
        // across; the diagonal adds 0.2, other cells a jitter within ±0.2.
        std::vector<double> similarity(n * n);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j <= i; ++j)
                similarity[i * n + j] = similarity[j * n + i]
                    = (c.sources[i] == c.sources[j] ? 0.8 : 0.1) + (i == j ? 0.2 : jitter(random));
        // Sources 1 and 2 are the closest pair: they merge first when only two clusters may stay.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                if (c.sources[i] + c.sources[j] == 3)
                    similarity[i * n + j] += 0.3;
        EXPECT_EQ(BicClustering::linkageClusters(similarity, items, 1.0, c.maxClusters), c.expected)
            << ::testing::PrintToString(c.sources);
    }
    // An empty similarity matrix and no items give no labels.
    EXPECT_TRUE(BicClustering::linkageClusters({}, {}, 1.0, 8).empty());
}

TEST(ClusteringDiarizer, SilenceAndShortInputGiveNoSpans)
{
    // Twenty seconds of zeros, twenty seconds of a tiny constant, 100 samples, and no samples at
    // all: each must give no spans.
    EXPECT_TRUE(ClusteringDiarizer::diarize(std::vector<float>(16000 * 20, 0.0f), {}).empty());
    EXPECT_TRUE(ClusteringDiarizer::diarize(std::vector<float>(16000 * 20, 1e-5f), {}).empty());
    EXPECT_TRUE(ClusteringDiarizer::diarize(std::vector<float>(100, 0.3f), {}).empty());
    EXPECT_TRUE(ClusteringDiarizer::diarize({}, {}).empty());
}

// A damaged decode can leave non-finite samples: they count as silence and
// the rest of the recording is analysed as usual.
TEST(ClusteringDiarizer, NonFiniteSamplesDoNotBreakTheAnalysis)
{
    auto c = twoVoices("en+m3", "en+f3", 0.4);
    // From sample 16 000, every 40 000th sample is made non-finite. Where i mod 80 000 is 16 000
    // it becomes NaN, otherwise infinity: 16 000 NaN, 56 000 infinity, 96 000 NaN.
    for (std::size_t i = 16000; i < c.samples.size(); i += 40000)
        c.samples[i] = i % 80000 == 16000 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    const auto spans = ClusteringDiarizer::diarize(c.samples, {});
    const auto s = score(c, spans);
    EXPECT_EQ(s.speakers, 2u);
    EXPECT_GE(s.accuracy, 0.9);
    // Length in seconds at 16 kHz; a span may end up to 0.05 s past it.
    const double length = double(c.samples.size()) / 16000;
    for (const auto& span : spans) {
        EXPECT_LE(0, span.start);
        EXPECT_LE(span.start, span.end);
        EXPECT_LE(span.end, length + 0.05);
    }
}

TEST(ClusteringDiarizer, ManagerAddsTheStartTimeAndChecksTheRate)
{
    const auto c = twoVoices("en+m3", "en+f3", 0.4);
    ClusteringDiarizer component;
    auto manager = component.loadManager();
    // The third argument is a start time in seconds. Runs at 0 and at 10 must give the same spans,
    // shifted by exactly 10.
    const auto plain = manager->performCompleteDiarization(c.samples, 16000, 0);
    const auto shifted = manager->performCompleteDiarization(c.samples, 16000, 10);
    ASSERT_EQ(plain.size(), shifted.size());
    for (std::size_t i = 0; i < plain.size(); ++i) {
        EXPECT_FLOAT_EQ(shifted[i].start, plain[i].start + 10);
        EXPECT_EQ(shifted[i].speakerId, plain[i].speakerId);
    }
    // A second run on the same input must return equal spans.
    EXPECT_EQ(manager->performCompleteDiarization(c.samples, 16000, 0), plain); // deterministic
    // Any rate other than 16000 throws invalid_argument.
    EXPECT_THROW(manager->performCompleteDiarization(c.samples, 44100, 0), std::invalid_argument);
}

TEST(ClusteringDiarizer, ConfigurationIsReadAtLoad)
{
    test::TempDir dir;
    // Both penalties are set very high, and an unknown key is included, which must not make
    // loading fail.
    test::writeFile(dir / "config.json", R"({"clusterPenalty": 1000, "changePenalty": 1000, "unknown": 1})");
    ClusteringDiarizer merged(dir / "config.json");
    const auto c = twoVoices("en+m3", "en+f3", 0.4);
    std::set<std::string> ids;
    for (const auto& s : merged.loadManager()->performCompleteDiarization(c.samples, 16000, 0))
        ids.insert(s.speakerId);
    EXPECT_EQ(ids.size(), 1u); // nothing is far enough apart to stay separate

    // Each file must make loadManager throw runtime_error: a value the loader refuses, malformed
    // JSON, and a string where a number is read.
    for (const char* bad : {"{\"changeWindowFrames\": 2}", "[", "{\"clusterPenalty\": \"far\"}"}) {
        test::writeFile(dir / "bad.json", bad);
        EXPECT_THROW(ClusteringDiarizer(dir / "bad.json").loadManager(), std::runtime_error) << bad;
    }
    // A path to no file also ends in runtime_error.
    EXPECT_THROW(ClusteringDiarizer(dir / "missing.json").loadManager(), std::runtime_error);
}

// Segments of frames drawn around one of two means: the criterion keeps the
// two sources apart and puts every segment of one source together, whatever
// the number of segments.
TEST(BicClustering, SegmentsOfOneSourceMergeAndTwoSourcesStayApart)
{
    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    // Each segment draws 150 frames, offset by +offset in the first coordinate and -offset in the
    // third. Segments with the same offset share a source.
    const auto segment = [&](float offset) {
        BicClustering::GaussianStats g(3);
        for (int t = 0; t < 150; ++t) {
            const float x[3] = {normal(random) + offset, normal(random), normal(random) - offset};
            g.add(x);
        }
        return g;
    };
    std::vector<BicClustering::GaussianStats> two{segment(0), segment(2), segment(0), segment(2), segment(2)};
    EXPECT_EQ(BicClustering::agglomerate(two, 1.0), (std::vector<int>{0, 1, 0, 1, 1}));
    std::vector<BicClustering::GaussianStats> one;
    for (int i = 0; i < 8; ++i)
        one.push_back(segment(0));
    EXPECT_EQ(BicClustering::agglomerate(one, 1.0), std::vector<int>(8, 0));
    // The gain is positive for segments from different sources and negative for two from the same
    // source.
    EXPECT_GT(BicClustering::bicGain(two[0], two[1], 1.0), 0);
    EXPECT_LT(BicClustering::bicGain(two[0], two[2], 1.0), 0);
    EXPECT_TRUE(BicClustering::agglomerate({}, 1.0).empty());

    // A change half way through a stream of frames is found there.
    std::vector<float> frames;
    // The first 230 frames lie around one mean, the other 170 around the shifted one.
    for (int t = 0; t < 400; ++t) {
        const float offset = t < 230 ? 0.0f : 2.0f;
        frames.insert(frames.end(), {normal(random) + offset, normal(random), normal(random) - offset});
    }
    // Row-major frames, 400 of them with 3 values each. Exactly one change point must be found,
    // within 10 frames of 230.
    const auto points = BicClustering::changePoints(frames.data(), 400, 3, 100, 10, 1.0);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_NEAR(points[0], 230, 10);
}

} // namespace
} // namespace ostrel::diarization
