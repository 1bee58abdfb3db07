#include "settings/FactoryPresets.h"

namespace feedback::settings
{
namespace
{
// Takes exactly one value per parameter, so a new parameter cannot be left out of a row.
template <typename... Values>
constexpr Preset preset(const char* name, Values... values)
{
    static_assert(sizeof...(Values) == kNumParameters, "a preset sets every parameter");
    return {name, {static_cast<float>(values)...}};
}
} // namespace

// clang-format off
constexpr std::array<Preset, 5> kPresets{{
    //     name                     amount sens   attack release mode                         mix    out   gate    stab   growl  wander hold
    preset("Natural Sustain",       0.35f, 0.6f,  2.0f,  2.0f,   HarmonicMode::Natural,       0.25f, 0.0f, -40.0f, 0.5f,  0.15f, 0.25f, false),
    preset("Classic Rock Feedback", 0.6f,  0.7f,  1.5f,  1.5f,   HarmonicMode::Natural,       0.4f,  0.0f, -40.0f, 0.45f, 0.35f, 0.35f, false),
    preset("Octave Squeal",         0.7f,  0.75f, 1.0f,  1.0f,   HarmonicMode::Octave,        0.45f, 0.0f, -35.0f, 0.4f,  0.45f, 0.3f,  false),
    preset("Harmonic Chaos",        0.85f, 0.8f,  0.8f,  2.5f,   HarmonicMode::UpperHarmonic, 0.5f,  0.0f, -45.0f, 0.3f,  0.7f,  0.7f,  false),
    preset("Ambient Drone",         0.5f,  0.65f, 4.0f,  5.0f,   HarmonicMode::Fundamental,   0.35f, 0.0f, -40.0f, 0.6f,  0.2f,  0.45f, false),
}};
// clang-format on

namespace
{
// A value outside its range would be clamped by the host without a word; a fractional
// choice would land on a neighbour.
constexpr bool valuesFitTheirParameters()
{
    for (const auto& p : kPresets)
        for (const auto& d : kParameters)
        {
            const float v = p[d.parameter];
            if (v < d.start || v > d.end)
                return false;
            // Choices and switches start at 0, so truncation finds a fraction.
            if (d.kind != ParameterKind::Float && static_cast<float>(static_cast<int>(v)) < v)
                return false;
        }
    return true;
}
static_assert(valuesFitTheirParameters(), "a preset value lies outside its parameter's range");
} // namespace
} // namespace feedback::settings
