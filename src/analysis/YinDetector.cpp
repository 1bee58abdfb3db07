#include "analysis/YinDetector.h"

#include "base/FloatBits.h"
#include "base/MathConstants.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ONDREL_WIDE_KERNEL 1
#include <immintrin.h>
#endif

namespace feedback::analysis
{
namespace
{
// Keeps the guitar's top octaves while holding the ring's rate, and so the lag count, near
// that of the common 44.1 and 48 kHz hosts.
constexpr double kMaxAnalysisRate = 60000.0;
// Four first-order stages at this corner: flat over the searched pitch range, well down
// at the decimated ring's Nyquist frequency.
constexpr double kAntiAliasHz = 6000.0;
// The lowest pitch searched (Hz): below the guitar's low E, room for lowered tunings.
constexpr double kLowestPitch = 60.0;
// A running difference sum at or below this is a silent or constant frame.
constexpr float kSilence = 1e-20f;
// The first local minimum of the normalised curve under this is the period (YIN's
// absolute threshold): it prefers the fundamental to a deeper dip at a multiple.
constexpr float kThreshold = 0.15f;
// Detections less periodic than this give no pitch.
constexpr float kMinClarity = 0.35f;
// Keeps the parabola's denominator away from zero on a flat triple.
constexpr float kFlatGuard = 1e-9f;
// The symmetric Hann window over the frame: a full period across kFrameSize - 1 steps.
constexpr float kWindowStep = static_cast<float>(kTwoPi / (YinDetector::kFrameSize - 1));
constexpr float kTwoPiF = static_cast<float>(kTwoPi);
// Lags computed between two looks for the first dip: few enough that little is computed
// past it, a whole number of the wide loop's four-lag passes.
constexpr int kSearchChunk = 16;

// One lag per pass with sixteen independent partial sums, a shape the compiler turns
// into packed SSE arithmetic without any reassociation flags.
void differencesPortable(const float* x, int firstLag, int endLag, float* out) noexcept
{
    constexpr int kLanes = 16;
    for (int tau = firstLag; tau < endLag; ++tau)
    {
        const float* y = x + tau;
        float acc[kLanes] = {};
        for (int j = 0; j < YinDetector::kSumLength; j += kLanes)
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
        for (int j = 0; j < YinDetector::kSumLength; j += 16)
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
        for (int j = 0; j < YinDetector::kSumLength; j += 16)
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

bool YinDetector::isWideKernelAvailable() noexcept
{
#ifdef ONDREL_WIDE_KERNEL
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

void YinDetector::useWideKernel(bool enable) noexcept
{
    wideKernel = enable && isWideKernelAvailable();
}

void YinDetector::prepare(double sampleRate) noexcept
{
    decimation = std::max(1, static_cast<int>(std::ceil(sampleRate * (1.0 / kMaxAnalysisRate))));
    analysisRate = sampleRate / decimation;
    decimationCounter = 0;
    antiAliasCoeff = static_cast<float>(-std::expm1(-kTwoPi * kAntiAliasHz / sampleRate));
    antiAliasState.fill(0.0f);

    clarity = 0.0f;
    rawPitch.reset();
    inputRing.fill(0.0f);
    ringWriteIndex = 0;
    zeroWrites = kRingSize;
    phase = Phase::Idle;
    frames = {};
    difference.fill(0.0f);
    normalizedDifference.fill(0.0f);
    // Lag 0 is not computed; the search at minLag = 1 compares against it.
    normalizedDifference[0] = 1.0f;
    nextLag = 1;
    current = {};
    unreadPending = false;
    spectralSlot = 0;
    silentCurves = false;

    // Below 1400 Hz of analysis rate the truncated bound would be lag 0, whose neighbour
    // lies outside the normalised curve, so the search starts at lag 1 at the earliest.
    minLag = std::max(1, static_cast<int>(analysisRate / static_cast<double>(kHighestPitch)));
    maxLag = std::min(static_cast<int>(analysisRate / kLowestPitch), kLagCount - 1);
    // The search reads up to lag maxLag; larger lags only feed a running sum whose
    // smallness test cannot change the outcome (see finalize).
    lastNeededLag = std::clamp(maxLag + 1, 1, kLagCount - 1);
    current.searchLag = minLag;

    for (size_t i = 0; i < window.size(); ++i)
        window[i] = 0.5f - 0.5f * std::cos(static_cast<float>(i) * kWindowStep);
}

void YinDetector::pushSamples(const float* x, int n) noexcept
{
    if (n <= 0)
        return;
    if (decimates())
    {
        Run run = begin(n);
        for (int i = 0; i < n; ++i)
            run.next(x[i]);
        end(run);
        return;
    }
    // Undecimated, the ring takes the input as it is: the last kRingSize samples of it.
    keepFramesFor(n);
    const int count = std::min(n, kRingSize);
    const int start = (ringWriteIndex + (n - count) % kRingSize) % kRingSize;
    const int first = std::min(count, kRingSize - start);
    const float* last = x + (n - count);
    std::copy_n(last, first, inputRing.begin() + start);
    std::copy_n(last + first, count - first, inputRing.begin());
    ringWriteIndex = (start + count) % kRingSize;
    zeroWrites = 0;
}

bool YinDetector::isAtRest() const noexcept
{
    if (decimation < 2)
        return true;
    // Each stage fed zero through the ones before it keeps its value: at 0, or where the
    // flushed tiny step holds it.
    float input = 0.0f;
    for (const float s : antiAliasState)
    {
        if (!sameBits(s + (input - s) * antiAliasCoeff, s))
            return false;
        input = s;
    }
    return true;
}

void YinDetector::skipZeros(int n) noexcept
{
    int writes = n;
    float value = 0.0f;
    if (decimation >= 2)
    {
        const int counted = decimationCounter + n;
        writes = counted / decimation;
        decimationCounter = counted % decimation;
        value = antiAliasState[3];
    }
    keepFramesFor(writes);
    const bool positiveZero = sameBits(value, 0.0f);
    // A ring of +0 written with +0 stays as it is.
    if (!(positiveZero && zeroWrites == kRingSize))
    {
        const int count = std::min(writes, kRingSize);
        const int first = std::min(count, kRingSize - ringWriteIndex);
        std::fill_n(inputRing.begin() + ringWriteIndex, first, value);
        std::fill_n(inputRing.begin(), count - first, value);
    }
    if (!positiveZero && writes > 0)
        zeroWrites = 0;
    else if (positiveZero)
        zeroWrites = std::min(zeroWrites + writes, kRingSize);
    ringWriteIndex = (ringWriteIndex + writes % kRingSize) % kRingSize;
}

void YinDetector::beginDetect() noexcept
{
    nextLag = 1;
    phase = Phase::ComputingLags;
    // An unread detection keeps its frame; this one freezes into the other.
    const int slot = unreadPending ? 1 - unread.frameSlot : current.frameSlot;
    current = {slot, 1, 0.0f, minLag, -1, 1, 1};
    spectralSlot = slot;
    Frame& frame = frames[static_cast<size_t>(slot)];
    // A ring of +0 freezes into a frame of +0, which a silent stretch's detections then
    // keep without copying or scanning it again.
    if (zeroWrites >= kFrameSize)
    {
        if (!frame.zero)
            frame.samples.fill(0.0f);
        frame.zero = true;
        frame.silent = true;
        frame.ringEnd = kNotInRing;
        return;
    }
    frame.zero = false;
    frame.ringEnd = ringWriteIndex;
}

void YinDetector::copyOutOfRing(int slot) const noexcept
{
    Frame& frame = frames[static_cast<size_t>(slot)];
    // Digital silence (every sample +0 or -0) has all differences exactly 0; it need not be
    // computed. The copy ORs the bits as it goes, a loop the compiler vectorises; the sign
    // is masked off once at the end.
    std::uint32_t bits = 0;
    const auto copy = [&bits](const float* from, int count, float* to)
    {
        for (int i = 0; i < count; ++i)
        {
            to[i] = from[i];
            bits |= bitsOf(from[i]);
        }
    };
    const int start = (frame.ringEnd - kFrameSize) & (kRingSize - 1);
    const int first = std::min(kFrameSize, kRingSize - start);
    copy(inputRing.data() + start, first, frame.samples.data());
    copy(inputRing.data(), kFrameSize - first, frame.samples.data() + first);
    frame.silent = (bits & 0x7fffffffu) == 0;
    frame.ringEnd = kNotInRing;
}

void YinDetector::forgetUnread() noexcept
{
    unreadPending = false;
    // Nothing reads its frame again: the spectral checks and getFrame follow the detection
    // running, which froze into the other slot, and those after it.
    frames[static_cast<size_t>(unread.frameSlot)].ringEnd = kNotInRing;
}

void YinDetector::computeDifferences(const float* frame, int firstLag, int endLag) noexcept
{
#ifdef ONDREL_WIDE_KERNEL
    if (wideKernel)
    {
        differencesWide(frame, firstLag, endLag, difference.data());
        return;
    }
#endif
    differencesPortable(frame, firstLag, endLag, difference.data());
}

void YinDetector::extendCurve(int endLag) noexcept
{
    int& curveEnd = current.curveEnd;
    if (curveEnd >= endLag)
        return;
    const Frame& frame = frozen(current.frameSlot);
    if (frame.silent)
    {
        // Every difference is 0, so every normalised value is 1, and no dip is under the
        // threshold.
        if (!silentCurves)
        {
            std::fill(difference.begin() + curveEnd, difference.begin() + endLag, 0.0f);
            std::fill(normalizedDifference.begin() + curveEnd,
                      normalizedDifference.begin() + endLag, 1.0f);
        }
        curveEnd = endLag;
        return;
    }
    silentCurves = false;
    float& running = current.running;
    int& searchLag = current.searchLag;
    int& firstDip = current.firstDip;
    while ((firstDip < 0 || !earlyStop) && curveEnd < endLag)
    {
        const int chunkEnd = std::min(curveEnd + kSearchChunk, endLag);
        computeDifferences(frame.samples.data(), curveEnd, chunkEnd);
        // Cumulative-mean normalisation, the running sum in lag order.
        for (int tau = curveEnd; tau < chunkEnd; ++tau)
        {
            const auto t = static_cast<size_t>(tau);
            running += difference[t];
            normalizedDifference[t] =
                running > kSilence ? difference[t] * static_cast<float>(tau) / running : 1.0f;
        }
        curveEnd = chunkEnd;
        const auto d = [this](int tau) { return normalizedDifference[static_cast<size_t>(tau)]; };
        // The search at tau compares against tau + 1, so it trails the curve by one lag.
        for (const int end = std::min(maxLag, curveEnd - 1); firstDip < 0 && searchLag < end;
             ++searchLag)
            if (d(searchLag) < kThreshold && d(searchLag) <= d(searchLag - 1) &&
                d(searchLag) <= d(searchLag + 1))
            {
                firstDip = searchLag;
                break;
            }
    }
}

bool YinDetector::step(int budget) noexcept
{
    if (phase != Phase::ComputingLags)
        return false;
    // This detection's lags would overwrite the unread one's: it either finishes on this
    // call, which makes the unread result stale, or the unread one is worked out first.
    if (unreadPending)
    {
        if (finishesWithin(budget))
            forgetUnread();
        else
            workOutUnread();
    }

    const int end = nextLag + std::max(budget, 1);
    const int stop = std::min(end, kLagCount);
    // Lags past lastNeededLag, and those after the first dip, still count towards the
    // budget, so the number of calls per detection depends on neither the rate nor the note.
    catchUp(nextLag);
    extendCurve(curveTarget(stop));
    current.requestedEnd = stop;
    nextLag = stop;
    if (end < kLagCount)
        return false;

    finalize();
    phase = Phase::Idle;
    return true;
}

bool YinDetector::skipStep(int budget) noexcept
{
    if (phase != Phase::ComputingLags)
        return false;
    const int end = nextLag + std::max(budget, 1);
    nextLag = std::min(end, kLagCount);
    current.skippedBudget = std::max(budget, 1);
    if (end < kLagCount)
        return false;
    // A result still unread is stale now.
    if (unreadPending)
        forgetUnread();
    unread = current;
    unreadPending = true;
    phase = Phase::Idle;
    return true;
}

void YinDetector::workOutUnread() noexcept
{
    if (!unreadPending)
        return;
    unreadPending = false;
    std::swap(current, unread);
    catchUp(kLagCount);
    finalize();
    std::swap(current, unread);
}

int YinDetector::curveTarget(int counted) const noexcept
{
    // The needed lags spread evenly over the counted ones: the first calls, which compute
    // lags until the first dip, take no more than their share, so no block of a detection
    // costs much more than the others.
    const int needed = earlyStop ? lastNeededLag + 1 : kLagCount;
    return std::min(needed, (counted * needed + kLagCount - 1) / kLagCount);
}

void YinDetector::catchUp(int to) noexcept
{
    for (int from = current.requestedEnd; from < to;)
    {
        const int pieceEnd = std::min(from + current.skippedBudget, to);
        extendCurve(curveTarget(pieceEnd));
        from = pieceEnd;
    }
    current.requestedEnd = std::max(current.requestedEnd, to);
}

std::optional<float> YinDetector::detect() noexcept
{
    beginDetect();
    step(kLagCount);
    return rawPitch;
}

void YinDetector::fail(float withClarity) noexcept
{
    clarity = withClarity;
    rawPitch.reset();
}

void YinDetector::finalize() noexcept
{
    spectralSlot = current.frameSlot;
    if (frozen(current.frameSlot).silent)
    {
        silentCurves = true;
        fail(0.0f);
        return;
    }
    // A dip under the threshold needs a running sum above kSilence where it lies, and the
    // sum of nonnegative differences only grows (or turns NaN), so the silence test below
    // cannot fail once one is found: the lags after it change nothing.
    int best = current.firstDip;
    const auto d = [this](int tau) { return normalizedDifference[static_cast<size_t>(tau)]; };
    if (best < 0)
    {
        // The curve holds every lag the search can read. Only the silence test would look at
        // the lags beyond: over all 1023 lags the sum can exceed 1e-20 where this partial one
        // does not, but then every searched value is 1 and the search fails just as it does
        // for silence, so the outcome is the same.
        if (current.running <= kSilence)
        {
            fail(0.0f);
            return;
        }
        // No dip under the threshold: the deepest one, if any lies under 1 (not aperiodic).
        for (int tau = minLag; tau < maxLag; ++tau)
            if (d(tau) < 1.0f && (best < 0 || d(tau) < d(best)))
                best = tau;
    }
    if (best < 0)
    {
        fail(0.0f);
        return;
    }

    const float periodicity = std::clamp(1.0f - d(best), 0.0f, 1.0f);
    if (periodicity < kMinClarity)
    {
        fail(periodicity);
        return;
    }

    // Lag 0 is not a computed lag: a minimum at lag 1 would be taken as it stands.
    float delta = 0.0f;
    if (best >= 2)
    {
        const float a = d(best - 1);
        const float b = d(best);
        const float c = d(best + 1);
        delta = std::clamp((c - a) / (2.0f * (2.0f * b - a - c) + kFlatGuard), -1.0f, 1.0f);
    }
    const float period = static_cast<float>(best) + delta;
    clarity = periodicity;
    rawPitch = static_cast<float>(analysisRate / static_cast<double>(period));
}

float YinDetector::spectralPower(float frequency) const noexcept
{
    float power = 0.0f;
    spectralPowers(&frequency, 1, &power);
    return power;
}

void YinDetector::spectralPowers(const float* frequencies, int count, float* powers) const noexcept
{
    const auto rate = static_cast<float>(analysisRate);
    const int n = std::clamp(count, 0, kMaxPowers);
    float coeff[kMaxPowers] = {};
    float s1[kMaxPowers] = {};
    float s2[kMaxPowers] = {};
    for (int k = 0; k < n; ++k)
        coeff[k] = 2.0f * std::cos(kTwoPiF * frequencies[k] / rate);
    const auto& frame = frozen(spectralSlot).samples;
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
} // namespace feedback::analysis
