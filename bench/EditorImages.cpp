// ondrel-editor-images: the decoded images the editor holds, per layout, panel size and
// display scale, and the process's resident memory after painting each case once.
//
//     ondrel-editor-images        (needs a display: run under xvfb-run)

#include "plugin/PluginProcessor.h"
#include "ui/MetalKnob.h"
#include "ui/PluginEditor.h"
#include "ui/UiTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <fstream>

namespace
{
double megabytes(double bytes)
{
    return bytes / (1024.0 * 1024.0);
}

// Size comes from the line stride, so padding at the end of each row is counted as well as the
// visible pixels.
double bytesOf(const juce::Image& image)
{
    // An invalid image has no pixels for BitmapData to open, so it counts as zero bytes.
    if (!image.isValid())
        return 0.0;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    return static_cast<double>(data.lineStride) * image.getHeight();
}

// The second number in statm is the resident page count; the first is read only to get past it.
// The conversion takes a page as 4096 bytes, and an unreadable file gives 0.
double residentMegabytes()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return megabytes(static_cast<double>(resident) * 4096.0);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI gui;
    feedback::plugin::PluginProcessor processor;
    // Held for the whole run, so the shared artwork is not destroyed with each case's editor.
    juce::SharedResourcePointer<feedback::ui::KnobArtwork> artwork;

    std::printf("%-9s %6s %7s %13s %10s %12s %9s\n", "layout", "size", "display", "device px/pt",
                "plate MB", "knob caps MB", "RSS MB");
    // All twelve cases run in one process, so a row's resident memory includes whatever earlier
    // rows left behind.
    for (const bool advanced : {false, true})
        for (const double size : {1.0, 1.5, 2.0})
            for (const float display : {1.0f, 2.0f})
            {
                feedback::ui::PluginEditor editor(processor);
                editor.setAdvanced(advanced);
                editor.setPanelScale(size);
                // Painting at the display's resolution picks the images a screen would.
                const auto shot =
                    editor.createComponentSnapshot(editor.getLocalBounds(), true, display);
                // Panel size and display scale multiply: 150% on a 2x display gives 3.0.
                const double device = size * display;
                // The limit is about 1.66, so the normal layout at 1.5 asks for the standard plate
                // and at 2.0 for the high-resolution one.
                const bool highResolution = !advanced && device > 1490.0 / 900.0;
                const double plate =
                    bytesOf(feedback::ui::theme::backgroundImage(advanced, highResolution));
                double caps = 0.0;
                // Rounds up to the next step, so a cap is not requested below the device's
                // density.
                const float resolution = device <= 1.0   ? 1.0f
                                         : device <= 1.5 ? 1.5f
                                         : device <= 2.0 ? 2.0f
                                         : device <= 3.0 ? 3.0f
                                                         : 4.0f;
                // At resolution 2, the 84-point knob requests round(1.4824 * 84 * 2) = 249.
                for (const float diameter : {56.0f, 84.0f})
                    caps += bytesOf(
                        artwork->capTexture(juce::roundToInt(1.4824f * diameter * resolution)));
                // Resident memory is read here while this case's editor and snapshot are still
                // alive.
                std::printf("%-9s %5.0f%% %6.0fx %13.2f %10.2f %12.3f %9.1f\n",
                            advanced ? "advanced" : "normal", size * 100.0,
                            static_cast<double>(display), device, megabytes(plate), megabytes(caps),
                            residentMegabytes());
                (void) shot;
            }
    std::printf("knob photograph (decoded while caps are made, then left to the cache): %.2f MB\n",
                megabytes(bytesOf(feedback::ui::theme::knobImage())));
    return 0;
}
