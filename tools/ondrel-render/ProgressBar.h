#pragma once

#include <cstdio>

namespace feedback::render
{
// A one-line bar on stderr, redrawn only when the percentage changes and drawn at all
// only when stderr is a terminal, so logs and pipes stay clean.
class ProgressBar
{
public:
    explicit ProgressBar(std::FILE* terminal);
    ~ProgressBar();

    void update(double fraction);
    void finish();

private:
    std::FILE* out;
    bool enabled;
    int shownPercent = -1;
};
} // namespace feedback::render
