#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace feedback::ui
{
// The publisher's web host, shown as the link text.
extern const char* const kWebsite;

// Information card laid over the whole editor, with the editor's picture
// blurred behind it. It never closes itself: it asks its owner via onClose.
class AboutPanel : public juce::Component
{
public:
    AboutPanel(juce::String version, juce::String build);
    ~AboutPanel() override;

    void setBackdrop(const juce::Image& snapshot);
    const juce::Image& getBackdrop() const noexcept { return backdrop; }

    juce::Rectangle<float> dialogBounds() const;
    juce::Rectangle<float> closeButtonBounds() const;
    juce::Rectangle<float> websiteLinkBounds() const;

    // Greedy word wrap at single spaces; a word is never split.
    static juce::StringArray wrapWords(const juce::String& text, const juce::Font& font,
                                       float maxWidth);

    std::function<void()> onClose;
    // Opens the link; replaceable so tests need no browser.
    std::function<bool(const juce::URL&)> openLink = [](const juce::URL& url)
    { return url.launchInDefaultBrowser(); };

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void paint(juce::Graphics& g) override;
    bool keyPressed(const juce::KeyPress& key) override;
    void resized() override;

private:
    juce::String version;
    juce::String build;
    juce::Image backdrop;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AboutPanel)
};
} // namespace feedback::ui
