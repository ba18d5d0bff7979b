/*
 * Builds synthetic conversations. Each turn is synthesized by espeak-ng or flite through a shell,
 * converted by sox to raw 16 kHz mono float, and appended to one sample buffer. speak produces one
 * turn's samples in a temporary folder; makeConversation joins the turns with silence and records
 * where each turn is audible.
 */
#include "SpeechFixtures.hpp"

#include "Support/TempEnvironment.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

namespace ostrel::test {

namespace {

// Files carry the turn index, so turns in one folder never overwrite each other. A voice starting
// with flite: goes to flite without that prefix; any other goes to espeak-ng. A failing command
// throws runtime_error naming the command.
std::vector<float> speak(const TempDir& dir, const Turn& turn, int index)
{
    const auto wav = dir / ("turn" + std::to_string(index) + ".wav");
    const auto raw = dir / ("turn" + std::to_string(index) + ".f32");
    const auto text = dir / ("turn" + std::to_string(index) + ".txt");
    writeFile(text, turn.text);
    const std::string synthesis = turn.voice.starts_with("flite:")
        ? "flite -voice '" + turn.voice.substr(6) + "' -f '" + text.string() + "' -o '" + wav.string() + "'"
        : "espeak-ng -v '" + turn.voice + "' -f '" + text.string() + "' -w '" + wav.string() + "'";
    const std::string command = synthesis + " && sox -q '" + wav.string() + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '"
        + raw.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("speech synthesis failed: " + command);
    const std::string bytes = readFile(raw);
    // The raw output is native 32-bit floats; the integer division drops a trailing partial value.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

} // namespace

Conversation makeConversation(const std::vector<Turn>& turns, double gapSeconds, double leadSeconds)
{
    TempDir dir;
    Conversation c;
    std::map<std::string, int> speakers;
    c.samples.assign(std::size_t(leadSeconds * 16000), 0.0f);
    for (std::size_t i = 0; i < turns.size(); ++i) {
        const auto speech = speak(dir, turns[i], int(i));
        // first and last bound the samples louder than 0.01. If none are, first stays above last,
        // and the turn gets no truth span, though its samples and gap are still added.
        std::size_t first = speech.size(), last = 0;
        for (std::size_t k = 0; k < speech.size(); ++k)
            if (std::fabs(speech[k]) > 0.01f) {
                first = std::min(first, k);
                last = k;
            }
        // The offset is read before appending, so truth times include the lead and all earlier
        // turns and gaps. The end is one sample past the last loud one.
        const double offset = double(c.samples.size()) / 16000;
        if (first <= last) {
            // Speaker indices follow each voice's first appearance, counting only turns that have
            // audible speech.
            const int speaker = speakers.try_emplace(turns[i].voice, int(speakers.size())).first->second;
            c.truth.push_back({offset + double(first) / 16000, offset + double(last + 1) / 16000, speaker});
        }
        c.samples.insert(c.samples.end(), speech.begin(), speech.end());
        c.samples.insert(c.samples.end(), std::size_t(gapSeconds * 16000), 0.0f);
    }
    return c;
}

} // namespace ostrel::test
