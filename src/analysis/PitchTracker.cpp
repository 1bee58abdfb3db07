#include "analysis/PitchTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ONDREL_WIDE_KERNEL 1
#include <immintrin.h>
#endif

namespace feedback::analysis
{
namespace
{
constexpr double kTwoPi = 6.283185307179586;
constexpr double kMaxAnalysisRate = 60000.0;
constexpr double kAntiAliasHz = 6000.0;
constexpr double kHighestPitch = 1400.0;
constexpr double kLowestPitch = 60.0;
constexpr float kSilence = 1e-20f;
constexpr float kThreshold = 0.15f;
constexpr float kMinClarity = 0.35f;
constexpr float kVoteClarity = 0.8f;
constexpr float kLiftLimit = 1400.0f;
constexpr float kSameNote = 0.06f;

// One lag per pass with sixteen independent partial sums, a shape the compiler turns
// into packed SSE arithmetic without any reassociation flags.
void differencesPortable(const float* x, int firstLag, int endLag, float* out) noexcept
{
    constexpr int kLanes = 16;
    for (int tau = firstLag; tau < endLag; ++tau)
    {
        const float* y = x + tau;
        float acc[kLanes] = {};
        for (int j = 0; j < PitchTracker::kSumLength; j += kLanes)
            for (int k = 0; k < kLanes; ++k)
            {
                const float d = x[j + k] - y[j + k];
                acc[k] += d * d;
            }
        for (int width = kLanes / 2; width > 0; width /= 2)
            for (int k = 0; k < width; ++k)
                acc[k] += acc[k + width];
        out[tau] = acc[0];
    }
}

#ifdef ONDREL_WIDE_KERNEL
__attribute__((target("avx2,fma"))) inline float horizontalSum(__m256 v) noexcept
{
    const __m128 pair = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 quad = _mm_add_ps(pair, _mm_movehl_ps(pair, pair));
    return _mm_cvtss_f32(_mm_add_ss(quad, _mm_shuffle_ps(quad, quad, 1)));
}

// Four lags per pass share each load of x; two accumulators per lag hide the FMA latency.
__attribute__((target("avx2,fma"))) void differencesWide(const float* x, int firstLag, int endLag,
                                                         float* out) noexcept
{
    int tau = firstLag;
    for (; tau + 4 <= endLag; tau += 4)
    {
        const float* y = x + tau;
        __m256 acc[8];
        for (auto& a : acc)
            a = _mm256_setzero_ps();
        for (int j = 0; j < PitchTracker::kSumLength; j += 16)
        {
            const __m256 x0 = _mm256_load_ps(x + j);
            const __m256 x1 = _mm256_load_ps(x + j + 8);
            for (int k = 0; k < 4; ++k)
            {
                const __m256 d0 = _mm256_sub_ps(x0, _mm256_loadu_ps(y + j + k));
                const __m256 d1 = _mm256_sub_ps(x1, _mm256_loadu_ps(y + j + k + 8));
                acc[k] = _mm256_fmadd_ps(d0, d0, acc[k]);
                acc[k + 4] = _mm256_fmadd_ps(d1, d1, acc[k + 4]);
            }
        }
        for (int k = 0; k < 4; ++k)
            out[tau + k] = horizontalSum(_mm256_add_ps(acc[k], acc[k + 4]));
    }
    // The last lags one at a time, still in AVX: handing them to the SSE loop would leave
    // the upper register halves dirty and slow down all later SSE code of the process.
    for (; tau < endLag; ++tau)
    {
        const float* y = x + tau;
        __m256 acc0 = _mm256_setzero_ps();
        __m256 acc1 = _mm256_setzero_ps();
        for (int j = 0; j < PitchTracker::kSumLength; j += 16)
        {
            const __m256 d0 = _mm256_sub_ps(_mm256_load_ps(x + j), _mm256_loadu_ps(y + j));
            const __m256 d1 = _mm256_sub_ps(_mm256_load_ps(x + j + 8), _mm256_loadu_ps(y + j + 8));
            acc0 = _mm256_fmadd_ps(d0, d0, acc0);
            acc1 = _mm256_fmadd_ps(d1, d1, acc1);
        }
        out[tau] = horizontalSum(_mm256_add_ps(acc0, acc1));
    }
}
#endif
} // namespace

bool PitchTracker::isWideKernelAvailable() noexcept
{
#ifdef ONDREL_WIDE_KERNEL
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

void PitchTracker::useWideKernel(bool enable) noexcept
{
    wideKernel = enable && isWideKernelAvailable();
}

void PitchTracker::prepare(double sampleRate) noexcept
{
    decimation = std::max(1, static_cast<int>(std::ceil(sampleRate * (1.0 / kMaxAnalysisRate))));
    analysisRate = sampleRate / decimation;
    decimationCounter = 0;
    antiAliasCoeff = static_cast<float>(-std::expm1(-kTwoPi * kAntiAliasHz / sampleRate));
    antiAliasState.fill(0.0f);

    clarity = 0.0f;
    inputRing.fill(0.0f);
    ringWriteIndex = 0;
    detectPhase = 0;
    frame.fill(0.0f);
    difference.fill(0.0f);
    normalizedDifference.fill(0.0f);
    nextLag = 1;
    reportedPitch.reset();
    heldPitch = 0.0f;
    candidatePitch = 0.0f;
    candidateCount = 0;
    octaveShift = 0;
    pendingShift = 0;
    pendingShiftCount = 0;
    silentFrame = false;

    // Below 1400 Hz of analysis rate the truncated bound would be lag 0, whose neighbour
    // lies outside the normalised curve, so the search starts at lag 1 at the earliest.
    minLag = std::max(1, static_cast<int>(analysisRate / kHighestPitch));
    maxLag = std::min(static_cast<int>(analysisRate / kLowestPitch), kLagCount - 1);
    // The search reads up to lag maxLag; larger lags only feed a running sum whose
    // smallness test cannot change the outcome (see finalize).
    lastNeededLag = std::clamp(maxLag + 1, 1, kLagCount - 1);

    for (size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * 0.0030694604f);
}

void PitchTracker::beginDetect() noexcept
{
    const auto w = static_cast<std::ptrdiff_t>(ringWriteIndex);
    std::copy(inputRing.begin() + w, inputRing.end(), frame.begin());
    std::copy(inputRing.begin(), inputRing.begin() + w, frame.end() - w);
    // Digital silence (every sample +0 or -0) has all differences exactly 0; it need not be
    // computed. The test ORs the magnitude bits, a loop the compiler vectorises.
    std::uint32_t magnitudeBits = 0;
    for (const float s : frame)
    {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &s, sizeof bits);
        magnitudeBits |= bits & 0x7fffffffu;
    }
    silentFrame = magnitudeBits == 0;
    nextLag = 1;
    detectPhase = 1;
}

void PitchTracker::computeDifferences(int firstLag, int endLag) noexcept
{
    if (firstLag >= endLag)
        return;
    if (silentFrame)
    {
        std::fill(difference.begin() + firstLag, difference.begin() + endLag, 0.0f);
        return;
    }
#ifdef ONDREL_WIDE_KERNEL
    if (wideKernel)
    {
        differencesWide(frame.data(), firstLag, endLag, difference.data());
        return;
    }
#endif
    differencesPortable(frame.data(), firstLag, endLag, difference.data());
}

bool PitchTracker::step(int budget) noexcept
{
    if (detectPhase == 2)
    {
        finalize();
        detectPhase = 0;
        return true;
    }
    if (detectPhase != 1)
        return false;

    const int end = nextLag + std::max(budget, 1);
    const int stop = std::min(end, kLagCount);
    // Lags past lastNeededLag still count towards the budget, so the number of calls per
    // detection does not depend on the rate.
    computeDifferences(nextLag, std::min(stop, lastNeededLag + 1));
    nextLag = stop;
    if (end < kLagCount)
        return false;

    detectPhase = 2;
    finalize();
    detectPhase = 0;
    return true;
}

std::optional<float> PitchTracker::detect() noexcept
{
    beginDetect();
    step(kLagCount);
    return reportedPitch;
}

void PitchTracker::finalize() noexcept
{
    // Cumulative-mean normalisation over the lags the search can read. Only the silence
    // test would look at the lags beyond: over all 1023 lags the sum can exceed 1e-20 where
    // this partial one does not, but then every searched value is 1 and the search fails
    // just as it does for silence, so the outcome is the same.
    normalizedDifference[0] = 1.0f;
    if (silentFrame)
    {
        // Every difference is 0, so every normalised value is 1 and the frame is silent.
        std::fill(normalizedDifference.begin() + 1,
                  normalizedDifference.begin() + lastNeededLag + 1, 1.0f);
        clarity = 0.0f;
        pendingShiftCount = 0;
        return;
    }
    float running = 0.0f;
    for (int tau = 1; tau <= lastNeededLag; ++tau)
    {
        const auto t = static_cast<size_t>(tau);
        running += difference[t];
        normalizedDifference[t] =
            running > kSilence ? difference[t] * static_cast<float>(tau) / running : 1.0f;
    }
    if (running <= kSilence)
    {
        clarity = 0.0f;
        pendingShiftCount = 0;
        return;
    }

    const auto d = [this](int tau) { return normalizedDifference[static_cast<size_t>(tau)]; };
    int best = -1;
    for (int tau = minLag; tau < maxLag; ++tau)
        if (d(tau) < kThreshold && d(tau) <= d(tau - 1) && d(tau) <= d(tau + 1))
        {
            best = tau;
            break;
        }
    if (best < 0)
        for (int tau = minLag; tau < maxLag; ++tau)
            if (d(tau) < 1.0f && (best < 0 || d(tau) < d(best)))
                best = tau;
    if (best < 0)
    {
        clarity = 0.0f;
        pendingShiftCount = 0;
        return;
    }

    clarity = std::clamp(1.0f - d(best), 0.0f, 1.0f);
    if (clarity < kMinClarity)
    {
        pendingShiftCount = 0;
        return;
    }

    // Lag 0 is not a computed lag: a minimum at lag 1 would be taken as it stands.
    float delta = 0.0f;
    if (best >= 2)
    {
        const float a = d(best - 1);
        const float b = d(best);
        const float c = d(best + 1);
        delta = std::clamp((c - a) / (2.0f * (2.0f * b - a - c) + 1e-9f), -1.0f, 1.0f);
    }
    const float period = static_cast<float>(best) + delta;
    const auto pitch = static_cast<float>(analysisRate / static_cast<double>(period));

    const float previousHeld = heldPitch;
    stabilizePitch(pitch);
    updateReportedPitch(pitch, previousHeld);
}

float PitchTracker::spectralPower(float frequency) const noexcept
{
    float power = 0.0f;
    spectralPowers(&frequency, 1, &power);
    return power;
}

void PitchTracker::spectralPowers(const float* frequencies, int count, float* powers) const noexcept
{
    const auto rate = static_cast<float>(analysisRate);
    const int n = std::clamp(count, 0, kMaxPowers);
    float coeff[kMaxPowers] = {};
    float s1[kMaxPowers] = {};
    float s2[kMaxPowers] = {};
    for (int k = 0; k < n; ++k)
        coeff[k] = 2.0f * std::cos(6.2831855f * frequencies[k] / rate);
    for (size_t i = 0; i < frame.size(); ++i)
    {
        const float x = window[i] * frame[i];
        for (int k = 0; k < kMaxPowers; ++k)
        {
            const float s = x + coeff[k] * s1[k] - s2[k];
            s2[k] = s1[k];
            s1[k] = s;
        }
    }
    for (int k = 0; k < n; ++k)
        powers[k] = s1[k] * s1[k] + s2[k] * s2[k] - coeff[k] * s1[k] * s2[k];
}

void PitchTracker::resetPitchHold() noexcept
{
    heldPitch = 0.0f;
    candidatePitch = 0.0f;
    candidateCount = 0;
    octaveShift = 0;
    pendingShift = 0;
    pendingShiftCount = 0;
}

void PitchTracker::stabilizePitch(float pitch) noexcept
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
    while (p > 1.5f * heldPitch)
        p *= 0.5f;
    while (p < 0.67f * heldPitch)
        p *= 2.0f;

    if (std::fabs(p - heldPitch) <= kSameNote * heldPitch)
    {
        heldPitch = heldPitch + (p - heldPitch) * 0.5f;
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
    const int n = candidateCount;
    candidateCount = n + 1;
    if (n > 0)
    {
        heldPitch = p;
        candidatePitch = 0.0f;
        candidateCount = 0;
    }
}

float PitchTracker::liftToSupported(float frequency) const noexcept
{
    if (frequency > kLiftLimit)
        return frequency;

    std::array<float, 4> multiple{};
    int measured = 0;
    for (float f = frequency; measured < 4 && f <= kLiftLimit; f *= 2.0f)
        multiple[static_cast<size_t>(measured++)] = f;
    std::array<float, 4> power{};
    spectralPowers(multiple.data(), measured, power.data());

    float strongest = 0.0f;
    for (int i = 0; i < measured; ++i)
        strongest = std::max(strongest, power[static_cast<size_t>(i)]);
    if (strongest <= 0.0f)
        return frequency;

    const float threshold = 0.05f * strongest;
    for (int i = 0; i < measured; ++i)
        if (power[static_cast<size_t>(i)] >= threshold)
            return std::ldexp(frequency, i);
    return frequency;
}

void PitchTracker::updateReportedPitch(float rawPitch, float previousHeld) noexcept
{
    const float h = heldPitch;
    const bool newNote =
        previousHeld <= 0.0f || std::fabs(h - previousHeld) > kSameNote * previousHeld;
    if (newNote)
    {
        const float lifted = liftToSupported(h);
        octaveShift = lifted <= 1.5f * h ? 0 : lifted <= 3.0f * h ? 1 : lifted <= 6.0f * h ? 2 : 3;
        pendingShiftCount = 0;
    }
    else
    {
        const auto vote = [this, h, rawPitch]() -> int
        {
            const float f = std::ldexp(h, octaveShift);
            if (clarity < kVoteClarity)
                return 0;
            float r = rawPitch / f;
            int k = 0;
            while (r > 1.5f && k < 3)
            {
                r = r / 2.0f;
                ++k;
            }
            while (r < 0.67f && k > -3)
            {
                r = r * 2.0f;
                --k;
            }
            if (r < 0.95f || r > 1.05f || k == 0)
                return 0;
            // Above: the report must carry almost no energy; below: the reading must carry some.
            const float frequencies[2] = {f, rawPitch};
            float power[2] = {};
            spectralPowers(frequencies, 2, power);
            if (k > 0)
                return power[0] < 0.0025f * power[1] ? k : 0;
            return power[1] >= 0.05f * power[0] ? k : 0;
        }();

        if (vote == 0)
            pendingShiftCount = 0;
        else if (vote == pendingShift)
        {
            const int n = pendingShiftCount;
            pendingShiftCount = n + 1;
            if (n >= 5)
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
