#pragma once

namespace feedback::dsp
{
// The last step of every output sample: dry/wet law, output gain and a soft limiter
// that joins the straight line at full scale and never exceeds 1.5.
class MixingStage
{
public:
    // crossfade true scales the dry signal by 1 - mix; false keeps it at full level
    // and adds the wet signal on top.
    float processSample(float dry, float wet, float mix, float gain, bool crossfade) const noexcept;
};
} // namespace feedback::dsp
