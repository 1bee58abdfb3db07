#pragma once

#include <optional>

namespace feedback::analysis
{
class YinDetector;

// Turns raw detections into a reported pitch that follows slow drift of the held note,
// moves to a new note only after two agreeing readings, and only when the held note has
// stopped or a lower string sounds (so the strings of a chord, heard one at a time by a
// detector made for one, do not move it), sits in the lowest octave with real energy in
// the spectrum, and changes octave on an established note only after six consecutive,
// spectrally backed votes. The detector's frozen frame supplies every spectral measurement.
class PitchHold
{
public:
    // Empties the report as well as the hold.
    void reset() noexcept;
    // Takes the detector's finished detection: a pitch updates the hold and the report,
    // a failed detection only ends a run of octave votes.
    void update(const YinDetector& detection) noexcept;
    // Forgets the held note; the last reported pitch stays visible.
    void resetHold() noexcept;

    // What update does with a detection's pitch, the detector's frame answering the
    // spectral checks; public, with the stages below, so tests can drive the hold with
    // chosen readings on a frozen frame.
    void take(float rawPitch, const YinDetector& detection) noexcept;
    // The report's step for a reading the hold has taken, given the held note before it.
    void updateReportedPitch(float rawPitch, float previousHeld,
                             const YinDetector& detection) noexcept;
    float liftToSupported(float frequency, const YinDetector& detection) const noexcept;
    // A reading that is no octave of the reported note, while that note still sounds in the
    // frame, leaves the hold as it is unless its pitch class sounds in the octave under the
    // held note: a chord's other strings, the held string's own partials and the periods the
    // strings share do not move the hold; a note that has stopped, or a lower string, does.
    bool keepsHeldNote(float rawPitch, const YinDetector& detection) const noexcept;

    std::optional<float> getReportedPitch() const noexcept { return reportedPitch; }

private:
    void stabilizePitch(float pitch) noexcept;
    // The octave offset (-3 to 3) a raw reading votes for, 0 for no vote.
    int octaveVote(float rawPitch, const YinDetector& detection) const noexcept;

    std::optional<float> reportedPitch;
    float heldPitch = 0.0f;
    float candidatePitch = 0.0f;
    int candidateCount = 0;
    int octaveShift = 0;
    int pendingShift = 0;
    int pendingShiftCount = 0;
};
} // namespace feedback::analysis
