/*
 * Draws a finished render as one picture of three panels over a shared time axis: waveform, state
 * with intensity, and pitch. draw() fills a Frame with the scale and the rectangles, and the
 * drawing methods read it together with the render result. Later calls paint over earlier ones,
 * which fixes the order: panels, time grid, data, then tail markers and borders. A block's values
 * are placed at its first sample, and its end is the start of the next block or the end of the
 * render.
 */
#include "TimelinePlot.h"

#include "FileReplacement.h"
#include "PlotStyle.h"
#include "state/FeedbackState.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace feedback::render
{
using namespace plot;

namespace
{
// Below this clarity a detection found no usable pitch; its held value is drawn faint.
constexpr float kClearPitch = 0.35f;
} // namespace

// The layout of one picture, worked out once in draw(). Sizes elsewhere are written for a 1600 by
// 900 picture and multiplied by scale.
struct TimelinePlot::Frame
{
    float scale = 1.0f;
    juce::Rectangle<float> header;
    juce::Rectangle<float> wave;
    juce::Rectangle<float> feedback;
    juce::Rectangle<float> pitch;
    juce::Rectangle<float> timeAxis;
    double seconds = 1.0;
    double sampleRate = 1.0;

    // Uses the wave panel's left edge and width for every panel. This holds because draw() cuts
    // all three from one area by height only, so they share both.
    float xOfSeconds(double t) const
    {
        return wave.getX() + static_cast<float>(t / seconds) * wave.getWidth();
    }
    float xOfSample(std::int64_t sample) const
    {
        return xOfSeconds(static_cast<double>(sample) / sampleRate);
    }
};

TimelinePlot::TimelinePlot(const RenderResult& renderResult, juce::String plotTitle,
                           juce::String plotDetails)
    : result(renderResult)
    , title(std::move(plotTitle))
    , details(std::move(plotDetails))
{
}

juce::Image TimelinePlot::draw(int width, int height) const
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);

    Frame f;
    // The tighter dimension decides, so text and margins fit both ways: 800 by 900 gives min(0.5,
    // 1.0) = 0.5.
    f.scale = std::min(static_cast<float>(width) / 1600.0f, static_cast<float>(height) / 900.0f);
    f.sampleRate = result.sampleRate;
    // The floor of one millisecond keeps xOfSeconds and niceStep from dividing by zero when the
    // render has no samples.
    f.seconds = std::max(static_cast<double>(result.totalSamples()) / result.sampleRate, 1e-3);
    const float s = f.scale;
    auto area =
        juce::Rectangle<float>(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height))
            .withTrimmedLeft(84.0f * s)
            .withTrimmedRight(28.0f * s);
    // Each remove call shrinks area, so the order of these lines is the layout. At 1600 by 900 the
    // header and time axis leave 788 pixels, the two gaps leave 756, and the panels get about 302,
    // 144 and the remaining 310.
    f.header = area.removeFromTop(72.0f * s);
    f.timeAxis = area.removeFromBottom(40.0f * s);
    const float gap = 16.0f * s;
    const float panels = area.getHeight() - 2.0f * gap;
    f.wave = area.removeFromTop(panels * 0.40f);
    area.removeFromTop(gap);
    f.feedback = area.removeFromTop(panels * 0.19f);
    area.removeFromTop(gap);
    f.pitch = area;

    g.fillAll(colour::background);
    drawHeader(g, f);
    drawPanel(g, f, f.wave, "Waveform");
    drawPanel(g, f, f.feedback, "State and intensity");
    drawPanel(g, f, f.pitch, "Pitch");
    drawTimeGrid(g, f);
    drawWaveform(g, f);
    drawFeedback(g, f);
    drawPitch(g, f);
    // Drawn after the data, so that curves reaching a panel's edge don't cover its border or the
    // tail marker.
    for (const auto& panelArea : {f.wave, f.feedback, f.pitch})
    {
        drawTailMarker(g, f, panelArea);
        g.setColour(colour::border);
        g.drawRect(panelArea, 1.0f);
    }
    return image;
}

bool TimelinePlot::writePng(const juce::File& file, int width, int height, std::string& error) const
{
    const juce::Image image = draw(width, height);
    // The callback holds the image by reference, so it has to run before this method returns.
    return writeReplacing(file, error,
                          [&image](juce::OutputStream& out)
                          { return juce::PNGImageFormat().writeImageToStream(image, out); });
}

void TimelinePlot::drawHeader(juce::Graphics& g, const Frame& f) const
{
    const float s = f.scale;
    auto area = f.header.reduced(0.0f, 12.0f * s);
    auto titleRow = area.removeFromTop(area.getHeight() * 0.55f);
    g.setColour(colour::text);
    g.setFont(font(24.0f * s, true));
    g.drawText(title, titleRow, juce::Justification::bottomLeft, true);
    g.setColour(colour::dimText);
    g.setFont(font(15.0f * s));
    g.drawText(details, area, juce::Justification::centredLeft, true);

    // The last entry is not a state but the bar that drawFeedback lays over the strip, hence the
    // extra place reserved.
    std::vector<LegendItem> states;
    states.reserve(state::kAllStates.size() + 1);
    for (const auto st : state::kAllStates)
        states.push_back({state::stateName(st), stateColour(st)});
    states.push_back({"held by Hold", colour::held});
    // The legend shares the title's row and uses its lowest 20 units, so a long title can run into
    // it.
    drawLegend(g, titleRow.withTrimmedTop(titleRow.getHeight() - 20.0f * s), s, states, 12.0f * s);
}

void TimelinePlot::drawPanel(juce::Graphics& g, const Frame& f, juce::Rectangle<float> area,
                             const juce::String& name) const
{
    g.setColour(colour::panel);
    g.fillRect(area);
    // The panel's name sits in the left margin, turned along the panel's height.
    const float s = f.scale;
    g.setColour(colour::dimText);
    g.setFont(font(14.0f * s, true));
    // Value labels reach 46 units left of a panel, so a centre at 64 units keeps the turned name
    // clear of them.
    const auto centre = juce::Point<float>(area.getX() - 64.0f * s, area.getCentreY());
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText(g.getCurrentFont(), name.toUpperCase(), 0.0f, 0.0f);
    const auto box = glyphs.getBoundingBox(0, -1, true);
    // The order matters: rotation turns around the origin, so the text is first centred there by
    // its bounding box, then turned to read upwards, then moved to its place.
    glyphs.draw(g, juce::AffineTransform::translation(-box.getCentreX(), -box.getCentreY())
                       .rotated(-juce::MathConstants<float>::halfPi)
                       .translated(centre));
}

void TimelinePlot::drawTimeGrid(juce::Graphics& g, const Frame& f) const
{
    const float s = f.scale;
    // The spacing of 90 is scaled like the labels, so a smaller picture keeps about the same
    // number of ticks.
    const double step = niceStep(f.seconds, f.wave.getWidth(), 90.0 * s);
    g.setFont(font(14.0f * s));
    // Each tick is computed from its number, so rounding errors don't add up. The small tolerance
    // keeps a tick at the very end, since 3 * 0.1 comes out slightly above 0.3.
    for (int tick = 0; tick * step <= f.seconds + 1e-9; ++tick)
    {
        const double t = tick * step;
        const float x = f.xOfSeconds(t);
        g.setColour(colour::grid);
        for (const auto& panelArea : {f.wave, f.feedback, f.pitch})
            g.drawVerticalLine(juce::roundToInt(x), panelArea.getY(), panelArea.getBottom());
        g.setColour(colour::dimText);
        g.drawText(shortNumber(t) + " s",
                   juce::Rectangle<float>(x - 50.0f * s, f.timeAxis.getY() + 4.0f * s, 100.0f * s,
                                          20.0f * s),
                   juce::Justification::centredTop, false);
    }
}

void TimelinePlot::drawTailMarker(juce::Graphics& g, const Frame& f,
                                  juce::Rectangle<float> area) const
{
    // Without a tail the marker would only repeat the right edge.
    if (result.tailSamples <= 0)
        return;
    const float x = f.xOfSample(result.inputSamples);
    const float dashes[] = {5.0f * f.scale, 4.0f * f.scale};
    g.setColour(colour::dimText.withAlpha(0.8f));
    g.drawDashedLine(juce::Line<float>(x, area.getY(), x, area.getBottom()), dashes, 2,
                     1.2f * f.scale);
    // draw() calls this once per panel with copies of the frame's rectangles, so the exact
    // comparison holds and the word appears once.
    if (area == f.wave)
    {
        g.setFont(font(13.0f * f.scale));
        g.drawText("tail",
                   juce::Rectangle<float>(x + 6.0f * f.scale, area.getBottom() - 22.0f * f.scale,
                                          60.0f * f.scale, 16.0f * f.scale),
                   juce::Justification::centredLeft, false);
    }
}

void TimelinePlot::drawWaveform(juce::Graphics& g, const Frame& f) const
{
    const float s = f.scale;
    const auto area = f.wave.reduced(0.0f, 8.0f * s);
    // Scale to the loudest sample, so a quiet guitar still fills the panel.
    float loudest = 0.0f;
    // Input and output share one scale, so their heights can be compared directly.
    for (const auto* envelope : {&result.input, &result.output})
    {
        const auto all = envelope->range(0, envelope->numSamples());
        loudest = std::max({loudest, std::fabs(all.low), std::fabs(all.high)});
    }
    static const std::array<float, 10> scales{0.01f, 0.02f, 0.05f, 0.1f, 0.2f,
                                              0.25f, 0.5f,  1.0f,  1.5f, 2.0f};
    // Picks the first scale that holds the loudest sample: 0.3 gives 0.5. Silence gives 0.01, so
    // yOf never divides by zero, and anything above 2 stays at 2.
    float full = scales.back();
    for (const float candidate : scales)
        if (loudest <= candidate)
        {
            full = candidate;
            break;
        }
    const auto yOf = [&](float v)
    { return area.getCentreY() - v / full * area.getHeight() * 0.5f; };

    g.setFont(font(13.0f * s));
    for (const int quarter : {-2, -1, 0, 1, 2})
    {
        // The steps are halves of the full scale: at 0.5 the lines stand at -0.5, -0.25, 0, 0.25
        // and 0.5.
        const float v = full * 0.5f * static_cast<float>(quarter);
        const float y = yOf(v);
        g.setColour(quarter == 0 ? colour::gridStrong : colour::grid);
        g.drawHorizontalLine(juce::roundToInt(y), f.wave.getX(), f.wave.getRight());
        g.setColour(colour::dimText);
        g.drawText(
            shortNumber(static_cast<double>(v)),
            juce::Rectangle<float>(f.wave.getX() - 46.0f * s, y - 8.0f * s, 40.0f * s, 16.0f * s),
            juce::Justification::centredRight, false);
    }

    // Output first, input over it: where the output shows around the input, feedback adds.
    const int columns = std::max(1, juce::roundToInt(area.getWidth()));
    // Kept as a fraction, so rounding doesn't build up across the panel. One column's end is
    // computed like the next one's start, so neighbouring columns meet without a gap.
    const double samplesPerColumn = static_cast<double>(result.totalSamples()) / columns;
    for (const auto& [envelope, fill] :
         {std::pair{&result.output, colour::output}, std::pair{&result.input, colour::input}})
    {
        juce::Path path;
        std::vector<juce::Point<float>> lower;
        for (int c = 0; c < columns; ++c)
        {
            const auto from = static_cast<std::int64_t>(c * samplesPerColumn);
            const auto to = static_cast<std::int64_t>((c + 1) * samplesPerColumn);
            // With fewer samples than columns a column can come out empty: 1000 samples over 1488
            // columns give 0 to 0 for the first. Asking for at least one sample gives every column
            // a value.
            const auto bin = envelope->range(from, std::max(to, from + 1));
            const float x = area.getX() + static_cast<float>(c) + 0.5f;
            const float top = yOf(bin.high);
            // At least one pixel thick, so silence still shows as a line.
            const float bottom = std::max(yOf(bin.low), top + 1.0f);
            if (c == 0)
                path.startNewSubPath(x, top);
            else
                path.lineTo(x, top);
            lower.emplace_back(x, bottom);
        }
        // The path has run along the top from left to right; going back along the lower edge from
        // right to left closes it into one outline that can be filled.
        for (auto point = lower.rbegin(); point != lower.rend(); ++point)
            path.lineTo(*point);
        path.closeSubPath();
        g.setColour(fill.withAlpha(envelope == &result.input ? 0.85f : 0.95f));
        g.fillPath(path);
    }

    drawLegend(g,
               juce::Rectangle<float>(f.wave.getX(), f.wave.getY() + 6.0f * s,
                                      f.wave.getWidth() - 12.0f * s, 20.0f * s),
               s, {{"Input", colour::input}, {"Output", colour::output}}, 10.0f * s);
}

void TimelinePlot::drawFeedback(juce::Graphics& g, const Frame& f) const
{
    const float s = f.scale;
    // The strip at the top shows the state, and the intensity curve gets the rest of the panel
    // below it.
    const auto strip = f.feedback.withHeight(18.0f * s);
    const auto curve =
        f.feedback.withTrimmedTop(strip.getHeight() + 8.0f * s).reduced(0.0f, 6.0f * s);
    const auto yOf = [&](float v) { return curve.getBottom() - v * curve.getHeight(); };

    g.setFont(font(13.0f * s));
    for (const float v : {0.0f, 0.5f, 1.0f})
    {
        g.setColour(colour::grid);
        g.drawHorizontalLine(juce::roundToInt(yOf(v)), f.feedback.getX(), f.feedback.getRight());
        g.setColour(colour::dimText);
        g.drawText(shortNumber(static_cast<double>(v)),
                   juce::Rectangle<float>(f.feedback.getX() - 46.0f * s, yOf(v) - 8.0f * s,
                                          40.0f * s, 16.0f * s),
                   juce::Justification::centredRight, false);
    }

    // One rectangle per run of blocks in the same state, in the strip and faintly below.
    const auto& blocks = result.blocks;
    // Each pass covers the blocks from first up to, but not including, last. With 512-sample
    // blocks in the states Idle, Idle, Armed, the first run spans samples 0 to 1024 and the second
    // starts at 1024, so the rectangles meet.
    for (size_t first = 0; first < blocks.size();)
    {
        size_t last = first + 1;
        while (last < blocks.size() &&
               blocks[last].report.model.state == blocks[first].report.model.state)
            ++last;
        const float x0 = f.xOfSample(blocks[first].startSample);
        const float x1 =
            f.xOfSample(last < blocks.size() ? blocks[last].startSample : result.totalSamples());
        const auto colourOfRun = stateColour(blocks[first].report.model.state);
        g.setColour(colourOfRun);
        g.fillRect(juce::Rectangle<float>(x0, strip.getY(), x1 - x0, strip.getHeight()));
        // Idle stretches keep the plain panel colour below the strip, so the tint marks only the
        // active states.
        if (blocks[first].report.model.state != state::FeedbackState::Idle)
        {
            g.setColour(colourOfRun.withAlpha(0.12f));
            g.fillRect(juce::Rectangle<float>(x0, strip.getBottom(), x1 - x0,
                                              f.feedback.getBottom() - strip.getBottom()));
        }
        first = last;
    }

    // Where Hold keeps a faded note: a bar along the foot of the strip.
    for (size_t first = 0; first < blocks.size();)
    {
        if (!blocks[first].report.model.held)
        {
            ++first;
            continue;
        }
        size_t last = first + 1;
        while (last < blocks.size() && blocks[last].report.model.held)
            ++last;
        const float x0 = f.xOfSample(blocks[first].startSample);
        const float x1 =
            f.xOfSample(last < blocks.size() ? blocks[last].startSample : result.totalSamples());
        g.setColour(colour::held);
        // Has to come after the state rectangles, because it covers the lowest 6 of the strip's 18
        // units.
        g.fillRect(juce::Rectangle<float>(x0, strip.getBottom() - 6.0f * s, x1 - x0, 6.0f * s));
        first = last;
    }

    // Both paths take the same points. The line stays open for stroking, while the area starts and
    // ends on the zero level so that it can be filled.
    juce::Path line;
    juce::Path area;
    area.startNewSubPath(f.xOfSample(0), yOf(0.0f));
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        // Clamped so that a value outside 0 to 1 can't leave the curve's area.
        const float y = yOf(std::clamp(blocks[i].report.model.intensity, 0.0f, 1.0f));
        const float x0 = f.xOfSample(blocks[i].startSample);
        if (i == 0)
            line.startNewSubPath(x0, y);
        else
            line.lineTo(x0, y);
        area.lineTo(x0, y);
    }
    area.lineTo(f.xOfSample(result.totalSamples()), yOf(0.0f));
    area.closeSubPath();
    g.setColour(colour::intensity.withAlpha(0.12f));
    g.fillPath(area);
    g.setColour(colour::intensity);
    g.strokePath(line, juce::PathStrokeType(1.6f * s, juce::PathStrokeType::curved));
    g.setColour(colour::dimText);
    g.drawText("intensity",
               juce::Rectangle<float>(f.feedback.getRight() - 112.0f * s,
                                      strip.getBottom() + 4.0f * s, 100.0f * s, 16.0f * s),
               juce::Justification::centredRight, false);
}

void TimelinePlot::drawPitch(juce::Graphics& g, const Frame& f) const
{
    const float s = f.scale;
    const auto area = f.pitch.reduced(0.0f, 6.0f * s);

    // The frequency range spans every pitch reported, at least an octave, a little wider
    // than the data.
    float low = 0.0f;
    // Zero stands for "nothing found yet" in both limits, which works because only pitches above
    // zero are counted.
    float high = 0.0f;
    for (const auto& block : result.blocks)
        for (const auto& pitch : {block.report.model.targetPitch, block.report.detectedPitch})
            if (pitch.has_value() && *pitch > 0.0f)
            {
                low = low > 0.0f ? std::min(low, *pitch) : *pitch;
                high = std::max(high, *pitch);
            }
    const bool anyPitch = high > 0.0f;
    // A quarter of an octave is added at each end. With no pitch at all the range is 70 to 1400
    // Hz, so the note grid can still be drawn.
    double logLow = anyPitch ? std::log2(static_cast<double>(low)) - 0.25 : std::log2(70.0);
    double logHigh = anyPitch ? std::log2(static_cast<double>(high)) + 0.25 : std::log2(1400.0);
    // A lone pitch of 440 Hz spans only half an octave with its margins, so it is widened around
    // its middle to about 311 to 622 Hz. This also keeps the divisor in yOf at an octave or more.
    if (logHigh - logLow < 1.0)
    {
        const double middle = 0.5 * (logLow + logHigh);
        logLow = middle - 0.5;
        logHigh = middle + 0.5;
    }
    // The scale is logarithmic, so an interval has the same height anywhere in the panel. The
    // frequency must be above zero.
    const auto yOf = [&](double hz)
    {
        return area.getBottom() -
               static_cast<float>((std::log2(hz) - logLow) / (logHigh - logLow)) * area.getHeight();
    };

    // Note grid: every natural note, labelled as densely as the height allows.
    const double pixelsPerSemitone = area.getHeight() / ((logHigh - logLow) * 12.0);
    g.setFont(font(13.0f * s));
    // The inverse of midiToHz at both limits. Rounding up at the bottom and down at the top keeps
    // the lines inside the range.
    const int firstNote = static_cast<int>(std::ceil(69.0 + 12.0 * (logLow - std::log2(440.0))));
    const int lastNote = static_cast<int>(std::floor(69.0 + 12.0 * (logHigh - std::log2(440.0))));
    // Starts no lower than 0, because noteName needs a note that isn't negative.
    for (int note = std::max(firstNote, 0); note <= lastNote; ++note)
    {
        const int pitchClass = note % 12;
        const bool natural = pitchClass != 1 && pitchClass != 3 && pitchClass != 6 &&
                             pitchClass != 8 && pitchClass != 10;
        // Below 6 pixels per semitone the sharps would crowd the grid, so only the natural notes
        // keep their lines.
        if (!natural && pixelsPerSemitone < 6.0)
            continue;
        const bool labelled = pixelsPerSemitone >= 7.0   ? natural
                              : pixelsPerSemitone >= 3.0 ? (pitchClass == 0 || pitchClass == 7)
                                                         : pitchClass == 0;
        const float y = yOf(midiToHz(note));
        g.setColour(pitchClass == 0 ? colour::gridStrong : colour::grid);
        g.drawHorizontalLine(juce::roundToInt(y), area.getX(), area.getRight());
        if (labelled)
        {
            g.setColour(pitchClass == 0 ? colour::text : colour::dimText);
            g.drawText(
                noteName(note),
                juce::Rectangle<float>(area.getX() - 46.0f * s, y - 8.0f * s, 40.0f * s, 16.0f * s),
                juce::Justification::centredRight, false);
        }
    }

    // Detections as dots, faint when the detection found no clear pitch.
    const float dot = 3.2f * s;
    for (const auto& block : result.blocks)
    {
        const auto& report = block.report;
        // Written as a negated comparison so that a NaN is skipped along with zero and negative
        // values, before yOf takes a logarithm.
        if (!report.detectedPitch.has_value() || !(*report.detectedPitch > 0.0f))
            continue;
        const float clarity = std::clamp(report.detectedClarity, 0.0f, 1.0f);
        // From the limit upwards the opacity follows the clarity: 0.35 gives about 0.58, and 1
        // gives full opacity.
        g.setColour(clarity < kClearPitch ? colour::dimText.withAlpha(0.35f)
                                          : colour::detected.withAlpha(0.35f + 0.65f * clarity));
        g.fillEllipse(f.xOfSample(block.startSample) - dot * 0.5f,
                      yOf(static_cast<double>(*report.detectedPitch)) - dot * 0.5f, dot, dot);
    }

    // The locked target as a line, broken where nothing is locked.
    juce::Path target;
    // True while the path ends at the previous block's right edge, so that the next block can
    // continue it.
    bool drawing = false;
    for (size_t i = 0; i < result.blocks.size(); ++i)
    {
        const auto& pitch = result.blocks[i].report.model.targetPitch;
        if (!pitch.has_value() || !(*pitch > 0.0f))
        {
            drawing = false;
            continue;
        }
        const float y = yOf(static_cast<double>(*pitch));
        const float x0 = f.xOfSample(result.blocks[i].startSample);
        const float x1 = f.xOfSample(i + 1 < result.blocks.size() ? result.blocks[i + 1].startSample
                                                                  : result.totalSamples());
        // A continued lock first draws an upright step at the block's start from the old pitch to
        // the new one, then the level part. After a gap a new piece begins, so no line crosses the
        // unlocked time.
        if (drawing)
            target.lineTo(x0, y);
        else
            target.startNewSubPath(x0, y);
        target.lineTo(x1, y);
        drawing = true;
    }
    g.setColour(colour::target);
    // Mitred joints keep the corners of those steps square.
    g.strokePath(target, juce::PathStrokeType(3.0f * s, juce::PathStrokeType::mitered,
                                              juce::PathStrokeType::rounded));

    drawLegend(g,
               juce::Rectangle<float>(f.pitch.getX(), f.pitch.getY() + 6.0f * s,
                                      f.pitch.getWidth() - 12.0f * s, 20.0f * s),
               s, {{"Detected pitch", colour::detected}, {"Target pitch", colour::target}},
               4.0f * s);
    // Also covers a render without blocks: the panel then shows its grid and legend with this text
    // in the middle.
    if (!anyPitch)
    {
        g.setColour(colour::dimText);
        g.drawText("no pitch detected", area, juce::Justification::centred, false);
    }
}
} // namespace feedback::render
