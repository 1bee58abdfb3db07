/*
 * Helpers for driving the interface without a running message loop. Tests post work or build mouse
 * events, then step the queue by hand until the effect shows. Others locate or delete the editor's
 * settings, save images and fill a bare processor with parameters.
 */
#include "UiTestSupport.h"

#include "ui/PluginEditor.h"

namespace juce::detail
{
// The framework's own single-step dispatcher; modal loops are disabled in
// this build, so the tests step the queue with it.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce::detail

namespace feedback::ui::test
{
// Messages posted by handlers during the drain run too; the limit of 10000 stops a handler that
// keeps reposting itself from hanging the run.
void drainMessages()
{
    for (int i = 0; i < 10000 && juce::detail::dispatchNextMessageOnSystemQueue(true); ++i)
    {
    }
}

// The condition is tested before any message runs and again at the end, so it must tolerate
// repeated calls. The time limit is checked only between drains.
bool pumpUntil(const std::function<bool()>& condition, int guardMs)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(guardMs);
    while (!condition() && juce::Time::getMillisecondCounter() < end)
    {
        drainMessages();
        juce::Thread::sleep(1);
    }
    return condition();
}

// An omitted downPosition is the component's origin, not the click point: an event at (30, 40)
// then reports a drag distance of 50.
juce::MouseEvent mouseEvent(juce::Component& c, juce::Point<float> position,
                            juce::ModifierKeys mods, int clicks, juce::Point<float> downPosition)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(
        juce::Desktop::getInstance().getMainMouseSource(), position, mods,
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
        juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
        juce::MouseInputSource::defaultTiltY, &c, &c, now, downPosition, now, clicks, false);
}

juce::File settingsFile()
{
    return PluginEditor::settingsOptions().getDefaultFile();
}

// Deletes the whole folder around the settings file. Call it only after GuiEnvironment has
// redirected HOME.
void removeSettings()
{
    settingsFile().getParentDirectory().deleteRecursively();
}

juce::Colour pixelAt(const juce::Image& image, int x, int y)
{
    return image.getPixelAt(x, y);
}

juce::File writeSnapshot(const juce::Image& image, const juce::String& name)
{
    const juce::File dir(ONDREL_UI_SNAPSHOT_DIR);
    dir.createDirectory();
    auto file = dir.getChildFile(name + ".png");
    // A file output stream appends to an existing file, so an old snapshot must go first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
    return file;
}

juce::AudioParameterFloat& ParameterHost::addFloat(const juce::String& id,
                                                   const juce::NormalisableRange<float>& range,
                                                   float defaultValue, const juce::String& label)
{
    auto parameter = std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{id, 1}, id, range, defaultValue,
        juce::AudioParameterFloatAttributes().withLabel(label));
    // Taken before release() hands ownership to the processor; the reference stays valid as long
    // as the host keeps the parameter.
    auto& ref = *parameter;
    addParameter(parameter.release());
    return ref;
}

juce::AudioParameterChoice&
ParameterHost::addChoice(const juce::String& id, const juce::StringArray& choices, int defaultIndex)
{
    auto parameter = std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{id, 1}, id,
                                                                  choices, defaultIndex);
    auto& ref = *parameter;
    addParameter(parameter.release());
    return ref;
}
} // namespace feedback::ui::test
