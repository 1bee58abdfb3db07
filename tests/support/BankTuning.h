#pragma once

#include "base/MathConstants.h"
#include "dsp/ResonatorBank.h"

#include <cmath>
#include <cstddef>

namespace feedback::test
{
// The frequency partial i of the bank is tuned to, read back from its filter's coefficient
// g = tan(pi f / rate).
inline double tunedFrequency(const dsp::ResonatorBank& bank, std::size_t i, double rate)
{
    return std::atan(static_cast<double>(bank.getResonator(i).getTargetG())) * rate / kPi;
}

// The note the bank is tuned to: its first partial sits on the note, raised by whole octaves.
inline double tunedNote(const dsp::ResonatorBank& bank, double rate)
{
    return tunedFrequency(bank, 0, rate) / std::exp2(bank.getOctaveShift(0));
}
} // namespace feedback::test
