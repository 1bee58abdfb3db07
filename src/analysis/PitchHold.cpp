#include "analysis/PitchHold.h"

#include "analysis/YinDetector.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace feedback::analysis
{
namespace
{
// Readings are folded by octaves into a fifth either side of the held pitch (0.67 is about
// 1 / 1.5); the window spans more than an octave, so every reading lands in it.
constexpr float kFoldAbove = 1.5f;
constexpr float kFoldBelow = 0.67f;
// About a semitone: readings this close (relative) are the same note.
constexpr float kSameNote = 0.06f;
// The held pitch moves this far towards each same-note reading.
constexpr float kSmoothing = 0.5f;
// Octave errors of the detector over the guitar's range stay within three octaves; the
// lift measures the same number of multiples (2, 4, 8 times).
constexpr int kMaxOctaves = 3;
static_assert(kMaxOctaves + 1 <= YinDetector::kMaxPowers);
// Multiples above the highest detectable pitch are not measured.
constexpr float kLiftLimit = YinDetector::kHighestPitch;
// A frequency carrying at least this share of the strongest power (-13 dB) really sounds.
constexpr float kSupport = 0.05f;
// The reported frequency under this share of the reading's power (-26 dB) is empty: only
// then may a reading an octave above move the report up.
constexpr float kEmpty = 0.0025f;
// A semitone up, as a ratio.
constexpr float kSemitone = 1.0594631f;
// Only clear readings vote for an octave change.
constexpr float kVoteClarity = 0.8f;
// A vote lies within 5 % of a whole number of octaves from the report.
constexpr float kVoteLow = 0.95f;
constexpr float kVoteHigh = 1.05f;
// Consecutive votes that move an established note by octaves: a few stray readings in a
// row must not retune the voice.
constexpr int kVotesToShift = 6;
} // namespace

void PitchHold::reset() noexcept
{
    reportedPitch.reset();
    resetHold();
}

void PitchHold::resetHold() noexcept
{
    heldPitch = 0.0f;
    candidatePitch = 0.0f;
    candidateCount = 0;
    octaveShift = 0;
    pendingShift = 0;
    pendingShiftCount = 0;
}

void PitchHold::update(const YinDetector& detection) noexcept
{
    const auto raw = detection.getRawPitch();
    if (raw)
        take(*raw, detection);
    else
        pendingShiftCount = 0;
}

void PitchHold::take(float rawPitch, const YinDetector& detection) noexcept
{
    if (keepsHeldNote(rawPitch, detection))
    {
        pendingShiftCount = 0;
        return;
    }
    const float previousHeld = heldPitch;
    stabilizePitch(rawPitch);
    updateReportedPitch(rawPitch, previousHeld, detection);
}

void PitchHold::stabilizePitch(float pitch) noexcept
{
    // An infinite reading would never finish folding.
    if (!(pitch > 0.0f) || !std::isfinite(pitch))
        return;
    if (heldPitch <= 0.0f)
    {
        heldPitch = pitch;
        candidatePitch = 0.0f;
        candidateCount = 0;
        return;
    }

    float p = pitch;
    while (p > kFoldAbove * heldPitch)
        p *= 0.5f;
    while (p < kFoldBelow * heldPitch)
        p *= 2.0f;

    if (std::fabs(p - heldPitch) <= kSameNote * heldPitch)
    {
        heldPitch = heldPitch + (p - heldPitch) * kSmoothing;
        candidatePitch = 0.0f;
        candidateCount = 0;
        return;
    }
    if (candidatePitch <= 0.0f || std::fabs(p - candidatePitch) > kSameNote * candidatePitch)
    {
        candidatePitch = p;
        candidateCount = 1;
        return;
    }
    // The second agreeing sighting moves the hold to the new note.
    heldPitch = p;
    candidatePitch = 0.0f;
    candidateCount = 0;
}

bool PitchHold::keepsHeldNote(float rawPitch, const YinDetector& detection) const noexcept
{
    if (!reportedPitch || heldPitch <= 0.0f || !(rawPitch > 0.0f) || !std::isfinite(rawPitch))
        return false;
    // The reading's pitch class in the octave under the held note (the report may be an
    // octave or more above it, where the string's fundamental is weak).
    float below = rawPitch;
    while (below >= heldPitch)
        below *= 0.5f;
    while (below < 0.5f * heldPitch)
        below *= 2.0f;
    const float ratio = heldPitch / below; // in (1, 2]
    if (ratio <= 1.0f + kSameNote || ratio >= 2.0f * (1.0f - kSameNote))
        return false; // an octave of the note: the octave votes judge it
    const float frequencies[4] = {*reportedPitch, rawPitch, below, below * kSemitone};
    float power[4] = {};
    detection.spectralPowers(frequencies, 4, power);
    if (power[0] < kSupport * power[1])
        return false; // the held note has stopped: a new one
    // Only a lower string that sounds takes the hold down; anything above, or a period the
    // strings share without sounding it, leaves it. A short frame smears a low note over
    // its neighbours, so the lower string must also peak where it lies rather than sit on
    // the flank of the held note's power above it.
    const bool lowerStringSounds = power[2] >= kSupport * power[0] && power[2] > power[3];
    return !lowerStringSounds;
}

float PitchHold::liftToSupported(float frequency, const YinDetector& detection) const noexcept
{
    if (frequency > kLiftLimit)
        return frequency;

    std::array<float, kMaxOctaves + 1> multiple{};
    int measured = 0;
    for (float f = frequency; measured <= kMaxOctaves && f <= kLiftLimit; f *= 2.0f)
        multiple[static_cast<size_t>(measured++)] = f;
    std::array<float, kMaxOctaves + 1> power{};
    detection.spectralPowers(multiple.data(), measured, power.data());

    float strongest = 0.0f;
    for (int i = 0; i < measured; ++i)
        strongest = std::max(strongest, power[static_cast<size_t>(i)]);
    if (strongest <= 0.0f)
        return frequency;

    const float threshold = kSupport * strongest;
    for (int i = 0; i < measured; ++i)
        if (power[static_cast<size_t>(i)] >= threshold)
            return std::ldexp(frequency, i);
    return frequency;
}

int PitchHold::octaveVote(float rawPitch, const YinDetector& detection) const noexcept
{
    if (detection.getClarity() < kVoteClarity)
        return 0;
    const float f = std::ldexp(heldPitch, octaveShift);
    float r = rawPitch / f;
    int k = 0;
    while (r > kFoldAbove && k < kMaxOctaves)
    {
        r = r / 2.0f;
        ++k;
    }
    while (r < kFoldBelow && k > -kMaxOctaves)
    {
        r = r * 2.0f;
        --k;
    }
    if (r < kVoteLow || r > kVoteHigh || k == 0)
        return 0;
    // Above: the report must carry almost no energy; below: the reading must carry some.
    const float frequencies[2] = {f, rawPitch};
    float power[2] = {};
    detection.spectralPowers(frequencies, 2, power);
    if (k > 0)
        return power[0] < kEmpty * power[1] ? k : 0;
    return power[1] >= kSupport * power[0] ? k : 0;
}

void PitchHold::updateReportedPitch(float rawPitch, float previousHeld,
                                    const YinDetector& detection) noexcept
{
    const float h = heldPitch;
    const bool newNote =
        previousHeld <= 0.0f || std::fabs(h - previousHeld) > kSameNote * previousHeld;
    if (newNote)
    {
        // The octave (0 to 3) whose folding window around h holds the lifted pitch.
        const float lifted = liftToSupported(h, detection);
        octaveShift = lifted <= kFoldAbove * h          ? 0
                      : lifted <= 2.0f * kFoldAbove * h ? 1
                      : lifted <= 4.0f * kFoldAbove * h ? 2
                                                        : kMaxOctaves;
        pendingShiftCount = 0;
    }
    else
    {
        const int vote = octaveVote(rawPitch, detection);
        if (vote == 0)
            pendingShiftCount = 0;
        else if (vote == pendingShift)
        {
            if (++pendingShiftCount >= kVotesToShift)
            {
                heldPitch = rawPitch;
                octaveShift = 0;
                pendingShiftCount = 0;
            }
        }
        else
        {
            pendingShift = vote;
            pendingShiftCount = 1;
        }
    }
    reportedPitch = std::ldexp(heldPitch, octaveShift);
}
} // namespace feedback::analysis
