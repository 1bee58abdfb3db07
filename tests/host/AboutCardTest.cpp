// The About card as a player opens it in each host, through the X server: a click on the
// version label opens it, its type line names the format the host loaded (the framework's
// VST3 and LV2 hosts, the standalone app), and its close button gives the panel back as it
// was. The cards are held to pictures taken once from real runs and read by eye.

#include "OpenPanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace feedback::test
{
namespace
{
const juce::File kReferenceDir{ONDREL_EDITOR_REFERENCE_DIR};
const juce::File kSnapshotDir{ONDREL_EDITOR_SNAPSHOT_DIR};

// Where the 100 % panel shows the version label, and where the card shows its type line
// ("TYPE   Audio Effect · <format> · Mono In / Mono Out"), with the part before the format's
// name, which every host shows alike.
const juce::Point<int> kVersionLabel{865, 36};
const juce::Point<int> kCloseButton{645, 45};
const juce::Rectangle<int> kTypeLine{262, 224, 376, 22};
const juce::Rectangle<int> kTypeLineLead{262, 224, 175, 22};
// Where the pointer rests while the card is open: on the card's text, where the panel
// behind has no control, so that neither shows a tooltip or a hover look. And a corner of the
// screen that no window covers, where it rests otherwise.
const juce::Point<int> kOverTheCard{450, 320};
const juce::Point<int> kPointerAway{3990, 1990};
// The blur behind the card leaves the lowest bits of its last few columns to chance (they
// vary from one opening to the next); the rest of the picture is the same every time.
const juce::Rectangle<int> kSteadyArea{0, 0, kPanelWidth - 6, kPanelHeight};
// Generous: a loaded machine paints late, but a card that is coming shows within seconds.
constexpr double kCardSeconds = 60.0;

juce::File referenceFile(Host host)
{
    return kReferenceDir.getChildFile("about-" + juce::String(nameOf(host)).toLowerCase() + ".png");
}

// The same card drawn by the editor's code outside any host, where the type line falls back.
juce::File fallbackFile()
{
    return kReferenceDir.getChildFile("about-fallback.png");
}

juce::Image load(const juce::File& file)
{
    return juce::ImageFileFormat::loadFrom(file);
}

void writePng(const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

int differingPixels(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    if (!a.getBounds().contains(area) || !b.getBounds().contains(area))
        return area.getWidth() * area.getHeight();
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += a.getPixelAt(x, y) == b.getPixelAt(x, y) ? 0 : 1;
    return differing;
}

// The largest difference of two pictures in any pixel's channel, in levels of 255. The app's
// first picture of the panel and a later one can differ by a level along a few rows of the
// metal's grain, which no one can see; a card left open, a hover look or a focus ring differ
// by far more.
int largestDifference(const juce::Image& a, const juce::Image& b)
{
    return feedback::test::largestDifference(a, b, kPanelArea);
}

float brightness(const juce::Image& image, juce::Rectangle<int> area)
{
    if (!image.getBounds().contains(area))
        return 0.0f;
    float sum = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            sum += image.getPixelAt(x, y).getBrightness();
    return sum / static_cast<float>(area.getWidth() * area.getHeight());
}

// The panel once its light metal shows where the card will show its type line (an app's
// window can show its frame before the panel is painted).
juce::Image shownPanel(const OpenPanel& panel)
{
    return panel.waitForPicture([](const juce::Image& shown)
                                { return brightness(shown, kTypeLine) > 0.5f; });
}

// Clicks the version label as a player would, and waits for the card, dark, to cover the
// light metal where it shows its type line. The pointer moves on to the card straight away,
// so that the label's tooltip cannot come up in the picture.
juce::Image openCard(const OpenPanel& panel, const juce::Image& before)
{
    panel.clickPanelAt(kVersionLabel);
    panel.movePointerOnPanelTo(kOverTheCard);
    const float metal = brightness(before, kTypeLine);
    return panel.waitForPicture([&](const juce::Image& shown)
                                { return brightness(shown, kTypeLine) < 0.5f * metal; });
}

class AboutCard : public ::testing::TestWithParam<Host>
{
protected:
    void SetUp() override
    {
        removeEditorSettings();
        movePointer(kPointerAway);
    }
};

TEST_P(AboutCard, NamesTheFormatTheHostLoaded)
{
    const auto reference = load(referenceFile(GetParam()));
    ASSERT_TRUE(reference.isValid()) << referenceFile(GetParam()).getFullPathName();
    const auto panel = openIn(GetParam());
    ASSERT_TRUE(panel->isOpen()) << panel->output();
    const auto before = shownPanel(*panel);
    ASSERT_GT(brightness(before, kTypeLine), 0.5f)
        << "the panel is not on the screen at 100 %" << panel->output();
    writePng(before, kSnapshotDir.getChildFile("about-" + juce::String(nameOf(GetParam())) +
                                               "-before.png"));

    const auto card = openCard(*panel, before);
    writePng(card, kSnapshotDir.getChildFile("about-" + juce::String(nameOf(GetParam())) + ".png"));
    ASSERT_LT(brightness(card, kTypeLine), 0.5f * brightness(before, kTypeLine))
        << "no card within " << kCardSeconds << " s of the click";
    EXPECT_EQ(differingPixels(card, reference, kTypeLine), 0) << "the type line";
    EXPECT_EQ(differingPixels(card, reference, kSteadyArea), 0)
        << "the card and the panel behind it";

    // The other formats' lines, and the fallback's, differ from this one in the format's
    // name only: a host shown as another format, or as none, fails above.
    std::vector<juce::File> others{fallbackFile()};
    for (const auto host : kHosts)
        if (host != GetParam())
            others.push_back(referenceFile(host));
    for (const auto& other : others)
    {
        const auto picture = load(other);
        EXPECT_EQ(differingPixels(card, picture, kTypeLineLead), 0) << other.getFileName();
        EXPECT_GT(differingPixels(card, picture, kTypeLine), 0)
            << "the type line reads as in " << other.getFileName();
    }

    panel->clickPanelAt(kCloseButton);
    movePointer(kPointerAway);
    const auto after = panel->waitForPicture([&](const juce::Image& shown)
                                             { return largestDifference(shown, before) <= 1; });
    writePng(after, kSnapshotDir.getChildFile("about-" + juce::String(nameOf(GetParam())) +
                                              "-closed.png"));
    EXPECT_LE(largestDifference(after, before), 1) << "the panel after the card is not as it was";
}

INSTANTIATE_TEST_SUITE_P(Hosts, AboutCard, ::testing::ValuesIn(kHosts),
                         [](const auto& tp) { return std::string(nameOf(tp.param)); });

// Records each host's card as the reference it must keep: run once with
// --gtest_also_run_disabled_tests when the card's look is meant to change, and look at the
// pictures before committing them.
TEST(AboutCardReference, DISABLED_Write)
{
    for (const auto host : kHosts)
    {
        removeEditorSettings();
        movePointer(kPointerAway);
        const auto panel = openIn(host);
        ASSERT_TRUE(panel->isOpen());
        const auto before = shownPanel(*panel);
        ASSERT_GT(brightness(before, kTypeLine), 0.5f) << nameOf(host);
        const auto card = openCard(*panel, before);
        ASSERT_LT(brightness(card, kTypeLine), 0.5f * brightness(before, kTypeLine))
            << nameOf(host);
        writePng(card, referenceFile(host));
    }
}
} // namespace
} // namespace feedback::test
