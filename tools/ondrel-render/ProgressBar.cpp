/*
 * Redraws one text line in place by returning the cursor with \r, and blanks it again in finish().
 * shownPercent links the two: -1 means that no bar is on screen, so a second finish(), such as the
 * destructor's, prints nothing.
 */
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>
#include <string>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace feedback::render
{
namespace
{
// finish() blanks kBarWidth + 20 = 60 columns, enough for the 57 that a drawn line takes.
constexpr int kBarWidth = 40;

bool isTerminal(std::FILE* stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}
} // namespace

ProgressBar::ProgressBar(std::FILE* terminal)
    : out(terminal)
    , enabled(isTerminal(terminal))
{
}

ProgressBar::~ProgressBar()
{
    finish();
}

void ProgressBar::update(double fraction)
{
    // Rounding down keeps 100% for a fraction of 1 or more.
    const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
    if (!enabled || percent == shownPercent)
        return;
    shownPercent = percent;
    const int filled = percent * kBarWidth / 100;
    const std::string bar = std::string(static_cast<size_t>(filled), '#') +
                            std::string(static_cast<size_t>(kBarWidth - filled), '.');
    std::fprintf(out, "\rrendering [%s] %3d%%", bar.c_str(), percent);
    std::fflush(out);
}

void ProgressBar::finish()
{
    if (!enabled || shownPercent < 0)
        return;
    // Clear the bar so the summary starts on a clean line.
    std::fprintf(out, "\r%*s\r", kBarWidth + 20, "");
    std::fflush(out);
    shownPercent = -1;
}
} // namespace feedback::render
