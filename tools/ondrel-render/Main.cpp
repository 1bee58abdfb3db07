/*
 * Renders a WAV file through the feedback processor and, on request, writes a CSV timeline and a
 * PNG plot of the same render. main parses the arguments, starts JUCE and calls run, which turns
 * preset and settings into start values, builds the timed changes on top of them, and only then
 * renders. Most helpers that can fail return a message, empty on success, which run passes to fail
 * with an exit status. The timeline and the plot both draw on the RenderResult, so they have to
 * follow the render.
 */
#include "CommandLine.h"
#include "OfflineRenderer.h"
#include "ParameterSettings.h"
#include "ProgressBar.h"
#include "TimelinePlot.h"
#include "TimelineWriter.h"
#include "plugin/PresetLibrary.h"
#include "settings/FactoryPresets.h"
#include "settings/PresetFileName.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace
{
using namespace feedback;

// These statuses are promised in the last lines of kUsage, so the two must change together.
constexpr int kExitFileError = 1;
constexpr int kExitUsage = 2;

// The block range and the defaults are typed out by hand here. A change to kMinBlockSize,
// kMaxBlockSize or a default in the options needs the same change in this text.
const char* const kUsage = R"(Usage: ondrel-render IN.wav OUT.wav [options]

Runs the Ondrel feedback engine over a WAV file the way a host plays a track, and
writes the result as a 32-bit float WAV at the input's sample rate. The processor's
tail of 2 s of silence is rendered after the input so the feedback can ring out.

Options:
  --preset NAME|INDEX|FILE
                        start from a factory preset, by index or by name (case and
                        spaces do not matter), or from a preset file saved by the
                        panel (a path, or a name ending in .ondrelpreset); without it
                        the parameters keep their defaults
  --set ID=VALUE        set one parameter in its own units, after the preset; repeat
                        it for more (e.g. --set attack=0.8 --set harmonic_mode=Octave)
  --at SECONDS ID=VALUE set one parameter as --set does, from that time of the input on
                        (at the first block that starts there); repeat it for more
                        (e.g. --at 6 hold=on --at 14 hold=off)
  --block N             block size in samples, 1 to 65536 (default 512); the last
                        block is shorter
  --stereo              render a mono file to stereo (mono in, stereo out). Stereo
                        files always render stereo in, stereo out; mono files without
                        --stereo render mono in, mono out
  --timeline FILE.csv   write one CSV row per block: time_s, state, target_pitch_hz,
                        intensity, input_level, detected_pitch_hz, clarity (pitches
                        are empty while there is none)
  --plot FILE.png       draw the waveforms, states, intensity and pitches as a picture
  --plot-size WxH       size of that picture in pixels (default 1600x900)
  -h, --help            show this help

Exit status: 0 on success, 1 when a file (a preset file too) cannot be read or
written, 2 for bad arguments.
)";

// Returns the status it was given, so a caller can report and leave in one statement. Messages go
// to stderr, which keeps stdout for the help and the final summary.
int fail(const std::string& message, int status)
{
    std::fprintf(stderr, "ondrel-render: %s\n", message.c_str());
    if (status == kExitUsage)
        std::fprintf(stderr, "Try 'ondrel-render --help'.\n");
    return status;
}

void printHelp()
{
    std::printf("%s\nPresets:\n%s\nParameters (plain values in their own units):\n%s", kUsage,
                render::describePresets().c_str(), render::describeParameters().c_str());
}

// A --preset that names a file rather than a factory preset.
bool namesAFile(const std::string& preset)
{
    // A '/' is enough even if nothing exists at that path, so a mistyped path is reported as a
    // file error and not as an unknown preset. The size test keeps the subtraction from wrapping
    // below zero for names shorter than the extension.
    const std::string_view extension = settings::preset_file_name::kExtension;
    return preset.find('/') != std::string::npos ||
           (preset.size() > extension.size() &&
            preset.compare(preset.size() - extension.size(), extension.size(), extension) == 0) ||
           juce::File::getCurrentWorkingDirectory().getChildFile(preset).existsAsFile();
}

// Applies the preset first and every --set after it, whatever their order on the line.
// A preset file that cannot be used is a file error; the status says which.
std::string configure(settings::ParameterValues& values, const render::RenderOptions& options,
                      int& status)
{
    // Set first so that each early return below carries the usage status, except the unusable
    // preset file, which changes it. It keeps this value on success too, so callers must go by the
    // message and not by the status.
    status = kExitUsage;
    if (!options.preset.empty())
    {
        // Factory presets are tried first, so one of them wins over a file of the same name in the
        // working directory.
        const auto index = render::findPreset(options.preset);
        if (index.has_value())
            values = render::presetValues(*index);
        else if (namesAFile(options.preset))
        {
            const auto file = juce::File::getCurrentWorkingDirectory().getChildFile(options.preset);
            const auto reading = plugin::PresetLibrary::read(file);
            if (!reading.values.has_value())
            {
                status = kExitFileError;
                return "cannot use the preset '" + options.preset +
                       "': " + reading.problem.toStdString();
            }
            values = render::valuesAsHostSets(*reading.values);
            if (!reading.clamped.isEmpty())
                std::fprintf(
                    stderr,
                    "ondrel-render: preset '%s': out of range, set to the nearest end: %s\n",
                    options.preset.c_str(), reading.clamped.joinIntoString(", ").toRawUTF8());
        }
        else
            return "unknown preset '" + options.preset + "' (presets: " + render::presetList() +
                   ")";
    }
    // Settings go on in command-line order, and the first one that is refused ends the loop.
    for (const auto& [id, value] : options.settings)
        if (auto error = render::applySetting(values, id, value); !error.empty())
            return error;
    return {};
}

// Every --at in time order, each on top of the values before it.
std::string schedule(const settings::ParameterValues& start, const render::RenderOptions& options,
                     std::vector<render::ScheduledValues>& scheduled)
{
    auto timed = options.timedSettings;
    // A stable sort keeps the command-line order of settings with equal times, so the later one on
    // the line is applied last.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const auto& a, const auto& b) { return a.seconds < b.seconds; });
    settings::ParameterValues values = start;
    for (const auto& setting : timed)
    {
        if (auto error = render::applySetting(values, setting.id, setting.value); !error.empty())
            return error;
        // Stores a full set of values, not just the change. "--at 6 hold=on --at 2 attack=0.8"
        // gives an entry at 2 s with the new attack and one at 6 s with both. The renderer relies
        // on this when it passes over several entries at once.
        scheduled.push_back({setting.seconds, values});
    }
    return {};
}

// Fails early, before a long render, when a file could not be written anyway.
std::string checkOutputFolders(const render::RenderOptions& options)
{
    for (const auto& path : {options.outputPath, options.timelinePath, options.plotPath})
    {
        // An empty path means that the optional file was not asked for.
        if (path.empty())
            continue;
        // Resolves the path against the working directory just as run does, so the file checked
        // here is the one written later.
        const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(path);
        if (!file.getParentDirectory().isDirectory())
            return "cannot write '" + file.getFullPathName().toStdString() + "': no such folder";
        if (file.isDirectory())
            return "cannot write '" + file.getFullPathName().toStdString() + "': it is a folder";
    }
    return {};
}

std::string decibels(float peak)
{
    // Zero has no finite logarithm, and the negated test catches NaN as well. Otherwise a peak of
    // 0.5 gives 20 * log10(0.5), printed as "-6.0 dBFS", and a peak above 1 gives a positive
    // figure.
    if (!(peak > 0.0f))
        return "-inf dBFS";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
    return text;
}

std::string channelLayout(const render::RenderResult& result)
{
    const auto name = [](int channels) { return channels == 2 ? "stereo" : "mono"; };
    return std::string(name(result.inputChannels)) + " in, " + name(result.outputChannels) + " out";
}

std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", value);
    return text;
}

// Builds the plot's caption from the options as typed and the measured result, with a middle dot
// between the parts.
juce::String plotDetails(const render::RenderOptions& options, const render::RenderResult& result)
{
    const juce::String dot(juce::CharPointer_UTF8(" \xc2\xb7 "));
    juce::String text = juce::String(juce::roundToInt(result.sampleRate)) + " Hz" + dot +
                        channelLayout(result) + dot + "block " + juce::String(options.blockSize);
    // Looks the name up in the same order as configure, so the caption names the preset that was
    // really used. A preset file appears by its file name without the folder.
    if (const auto index = render::findPreset(options.preset); index.has_value())
        text += dot + "preset " + settings::kPresets[static_cast<size_t>(*index)].name;
    else if (!options.preset.empty())
        text += dot + "preset " +
                juce::File::getCurrentWorkingDirectory().getChildFile(options.preset).getFileName();
    for (const auto& [id, value] : options.settings)
    {
        text += dot;
        text += juce::String(id);
        text += "=";
        text += juce::String(value);
    }
    // These come from the options and not from the sorted schedule, so they appear in command-line
    // order.
    for (const auto& timed : options.timedSettings)
        text += dot + juce::String(timed.id) + "=" + juce::String(timed.value) + " at " +
                juce::String(timed.seconds) + " s";
    // The total already contains the tail: 10 s of input with a 2 s tail reads "12.00 s incl. 2.00
    // s tail".
    return text + dot + seconds(static_cast<double>(result.totalSamples()) / result.sampleRate) +
           " incl. " + seconds(static_cast<double>(result.tailSamples) / result.sampleRate) +
           " tail";
}

int run(const render::RenderOptions& options)
{
    // The base for everything else: a preset replaces these values as a whole, while --set changes
    // single ones.
    settings::ParameterValues values = settings::defaultValues();
    int status = 0;
    if (auto error = configure(values, options, status); !error.empty())
        return fail(error, status);
    std::vector<render::ScheduledValues> scheduled;
    if (auto error = schedule(values, options, scheduled); !error.empty())
        return fail(error, kExitUsage);
    // Runs after the settings are checked, so when both are wrong the usage error is the one
    // reported.
    if (auto error = checkOutputFolders(options); !error.empty())
        return fail(error, kExitFileError);

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    render::RenderRequest request;
    request.input = cwd.getChildFile(options.inputPath);
    request.output = cwd.getChildFile(options.outputPath);
    request.blockSize = options.blockSize;
    request.stereo = options.stereo;

    render::RenderResult result;
    std::string error;
    {
        // The scope ends the progress bar and the renderer before the other files are written;
        // only result is needed after it. scheduled is moved from here and must not be used again.
        render::ProgressBar progress(stderr);
        render::OfflineRenderer renderer(values, std::move(scheduled));
        if (!renderer.render(
                request, [&](double done) { progress.update(done); }, result, error))
            return fail(error, kExitFileError);
    }
    // The WAV is already in place by now. A failure here or in the plot still exits with status 1
    // but leaves the finished WAV behind.
    if (!options.timelinePath.empty() &&
        !render::writeTimeline(result, cwd.getChildFile(options.timelinePath), error))
        return fail(error, kExitFileError);
    if (!options.plotPath.empty())
    {
        const juce::String title = request.input.getFileName() +
                                   juce::String(juce::CharPointer_UTF8("  \xe2\x86\x92  ")) +
                                   request.output.getFileName();
        const render::TimelinePlot plot(result, title, plotDetails(options, result));
        if (!plot.writePng(cwd.getChildFile(options.plotPath), options.plotWidth,
                           options.plotHeight, error))
            return fail(error, kExitFileError);
    }

    const double duration = static_cast<double>(result.totalSamples()) / result.sampleRate;
    // Seconds of audio per second of work: 12 s rendered in 0.5 s shows as 24.0x. The lower bound
    // avoids a division by zero when the measured time is 0.
    const double speed = duration / std::max(result.processingSeconds, 1e-9);
    std::printf("%s: %s (%s input + %s tail) at %d Hz, %s, %.1fx realtime, peak %s\n",
                request.output.getFileName().toRawUTF8(), seconds(duration).c_str(),
                seconds(static_cast<double>(result.inputSamples) / result.sampleRate).c_str(),
                seconds(static_cast<double>(result.tailSamples) / result.sampleRate).c_str(),
                juce::roundToInt(result.sampleRate), channelLayout(result).c_str(), speed,
                decibels(result.peak).c_str());
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    // Skips argv[0], the program's name, because the parser treats each element as an argument.
    const auto parsed = render::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.kind == render::ParsedCommandLine::Kind::Error)
        return fail(parsed.error, kExitUsage);

    // Help and usage errors are answered before JUCE's runtime is started.
    if (parsed.kind == render::ParsedCommandLine::Kind::Help)
    {
        printHelp();
        return 0;
    }

    // JUCE's graphics for the plot run under its runtime; no window is ever opened.
    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    // The runtime outlives this call, so the JUCE objects local to run are gone before it shuts
    // down.
    return run(parsed.options);
}
