#pragma once

#include "support/GuitarScore.h"
#include "support/WavReader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

namespace feedback::test
{
// The rendered guitar recording as one mono signal beside its score.
struct GuitarTake
{
    double rate = 0.0;
    std::vector<float> mono;
    std::vector<ScoreNote> score;

    bool empty() const { return mono.empty() || score.empty(); }

    // The score's first note of that kind, General MIDI program and MIDI note; nullptr when
    // the score has none.
    const ScoreNote* find(const std::string& kind, int program, int midiNote) const
    {
        const auto it =
            std::find_if(score.begin(), score.end(),
                         [&](const ScoreNote& n)
                         { return n.kind == kind && n.program == program && n.note == midiNote; });
        return it == score.end() ? nullptr : &*it;
    }

    // `seconds` of the recording starting `leadIn` seconds before the note's onset (shorter
    // where the recording ends).
    std::vector<float> around(const ScoreNote& note, double leadIn, double seconds) const
    {
        const auto first = std::min(
            mono.size(), static_cast<size_t>(std::max(0.0, (note.onsetSeconds - leadIn) * rate)));
        const auto last = std::min(mono.size(), first + static_cast<size_t>(seconds * rate));
        return {mono.begin() + static_cast<std::ptrdiff_t>(first),
                mono.begin() + static_cast<std::ptrdiff_t>(last)};
    }

    // `seconds` of the recording from the onset of note `index` on, running past its
    // release into whatever follows it.
    std::vector<float> excerpt(size_t index, double seconds) const
    {
        const auto first = static_cast<size_t>(std::llround(score.at(index).onsetSeconds * rate));
        const auto last = std::min(mono.size(), first + static_cast<size_t>(seconds * rate));
        return {mono.begin() + static_cast<std::ptrdiff_t>(std::min(first, last)),
                mono.begin() + static_cast<std::ptrdiff_t>(last)};
    }
};

// Loads a score's render at fileRate: "guitar", "chords" or "riff" (44100, 48000 or 96000)
// or "ring-out" and "long-chords" (44100, 48000, 88200 or 96000); empty when it is missing.
inline GuitarTake loadGuitarTake(int fileRate, const std::string& score = "guitar")
{
    const std::string dir = ONDREL_GUITAR_FIXTURES_DIR;
    GuitarTake take;
    WavData wav;
    std::string error;
    if (!WavReader::read(dir + "/" + score + "-" + std::to_string(fileRate) + ".wav", wav, error))
        return take;
    take.rate = wav.sampleRate;
    take.mono = wav.mono();
    take.score = readGuitarScore(dir + "/" + score + "-score.csv");
    return take;
}

// Cubic (Catmull-Rom) interpolation to another rate. Good enough to move a guitar note to
// an unusual rate; not a mastering-grade converter (no anti-alias filter when lowering).
inline std::vector<float> resample(const std::vector<float>& in, double fromRate, double toRate)
{
    if (in.empty())
        return {};
    const auto at = [&](long i)
    { return in[static_cast<size_t>(std::clamp(i, 0L, static_cast<long>(in.size()) - 1))]; };
    const auto length = static_cast<size_t>(static_cast<double>(in.size()) * toRate / fromRate);
    std::vector<float> out(length);
    for (size_t n = 0; n < length; ++n)
    {
        const double position = static_cast<double>(n) * fromRate / toRate;
        const auto i = static_cast<long>(position);
        const auto t = static_cast<float>(position - static_cast<double>(i));
        const float p0 = at(i - 1);
        const float p1 = at(i);
        const float p2 = at(i + 1);
        const float p3 = at(i + 2);
        out[n] =
            p1 +
            0.5f * t *
                (p2 - p0 +
                 t * (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3 + t * (3.0f * (p1 - p2) + p3 - p0)));
    }
    return out;
}

// A played passage that takes the engine through every state with a short attack and
// release (see kPassageAttack, kPassageRelease): silence; a held G3 that locks, blooms and
// sustains; the same note picked again while it feeds back (a restrike); a D4 picked over
// it (a choke, after which the new note locks in turn); the D4 left to ring out and fade;
// silence until the engine is idle again.
inline constexpr float kPassageAttack = 0.25f;
inline constexpr float kPassageRelease = 0.3f;

inline std::vector<float> statePassage(const GuitarTake& take)
{
    constexpr size_t kHeld = 8;  // G3 on the steel-string guitar
    constexpr size_t kOther = 9; // D4 on the same guitar
    std::vector<float> out(static_cast<size_t>(0.3 * take.rate), 0.0f);
    const auto append = [&out](const std::vector<float>& part)
    { out.insert(out.end(), part.begin(), part.end()); };
    append(take.excerpt(kHeld, 2.0));
    append(take.excerpt(kHeld, 1.6));
    append(take.excerpt(kOther, 2.6));
    out.resize(out.size() + static_cast<size_t>(3.0 * take.rate), 0.0f);
    return out;
}
} // namespace feedback::test
