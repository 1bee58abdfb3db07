/*
 * Turns a render's block records into CSV text, one line per record in stored order, written by
 * the callback given to writeReplacing, whose result is returned.
 */
#include "TimelineWriter.h"

#include "FileReplacement.h"
#include "state/FeedbackState.h"

#include <cstdio>

namespace feedback::render
{
namespace
{
// Fixed decimals with a point whatever the locale, for spreadsheets and scripts.
std::string fixed(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// A missing pitch gives an empty field while row still adds the commas, so later columns keep
// their places.
std::string pitchField(const std::optional<float>& pitch)
{
    return pitch.has_value() ? fixed(static_cast<double>(*pitch), 3) : std::string();
}

// The field order must match kTimelineHeader. The start is divided as a double, so sample 24000 at
// 48000 Hz gives 0.500000 and keeps its fraction.
std::string row(const BlockRecord& block, double sampleRate)
{
    const auto& report = block.report;
    return fixed(static_cast<double>(block.startSample) / sampleRate, 6) + "," +
           state::stateName(report.model.state) + "," + pitchField(report.model.targetPitch) + "," +
           fixed(static_cast<double>(report.model.intensity), 6) + "," +
           fixed(static_cast<double>(report.inputLevel), 6) + "," +
           pitchField(report.detectedPitch) + "," +
           fixed(static_cast<double>(report.detectedClarity), 4);
}
} // namespace

bool writeTimeline(const RenderResult& result, const juce::File& file, std::string& error)
{
    return writeReplacing(file, error,
                          [&result](juce::OutputStream& out)
                          {
                              out << kTimelineHeader << "\n";
                              for (const BlockRecord& block : result.blocks)
                                  out << (row(block, result.sampleRate) + "\n").c_str();
                              return true;
                          });
}
} // namespace feedback::render
