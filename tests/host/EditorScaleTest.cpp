// The editor through the framework's VST3 and LV2 hosts, as a player sees it on the screen:
// the window at every panel size, what the panel shows there, the host's resize requests
// and display scale, and the size remembered across editors, instances and processes.

#include "EditorWindow.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>

namespace feedback::test
{
namespace
{
constexpr int kPanelWidth = 900;
constexpr int kPanelHeight = 406;
const juce::File kReferenceDir{ONDREL_EDITOR_REFERENCE_DIR};
const juce::File kSnapshotDir{ONDREL_EDITOR_SNAPSHOT_DIR};

juce::File referenceFile(bool advanced)
{
    return kReferenceDir.getChildFile(advanced ? "editor-advanced-100.png"
                                               : "editor-normal-100.png");
}

void writePng(const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::FileOutputStream out(file);
    juce::PNGImageFormat().writeImageToStream(image, out);
}

juce::Image reference(bool advanced)
{
    return juce::ImageFileFormat::loadFrom(referenceFile(advanced));
}

float luma(juce::Colour c)
{
    return 0.299f * c.getFloatRed() + 0.587f * c.getFloatGreen() + 0.114f * c.getFloatBlue();
}

// Fine detail: the energy of the pixel-to-pixel differences, divided by the panel's scale.
// A sharp edge keeps its one-pixel step at every size while its length grows with the
// scale, so a sharp render scores the same at every size; an enlarged (blurred) render
// spreads each step over more pixels and scores less.
double sharpness(const juce::Image& image, double scale)
{
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    double energy = 0.0;
    for (int y = 0; y + 1 < image.getHeight(); ++y)
        for (int x = 0; x + 1 < image.getWidth(); ++x)
        {
            const float here = luma(data.getPixelColour(x, y));
            const float dx = luma(data.getPixelColour(x + 1, y)) - here;
            const float dy = luma(data.getPixelColour(x, y + 1)) - here;
            energy += static_cast<double>(dx * dx + dy * dy);
        }
    return energy / scale;
}

// Mean squared luma difference of a patch of a against the same patch of b moved by (dx, dy).
double patchDifference(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> patch,
                       int dx, int dy)
{
    double sum = 0.0;
    for (int y = patch.getY(); y < patch.getBottom(); ++y)
        for (int x = patch.getX(); x < patch.getRight(); ++x)
        {
            const float d = luma(a.getPixelAt(x, y)) - luma(b.getPixelAt(x + dx, y + dy));
            sum += static_cast<double>(d * d);
        }
    return sum / patch.getWidth() / patch.getHeight();
}

// Where a control's 100 % picture lies in a render brought back to 100 %: the offset, within
// three pixels either way, at which the render matches the reference best.
juce::Point<int> bestOffset(const juce::Image& referenceImage, const juce::Image& render,
                            juce::Rectangle<int> patch)
{
    juce::Point<int> best;
    double bestDifference = 1.0e9;
    for (int dy = -3; dy <= 3; ++dy)
        for (int dx = -3; dx <= 3; ++dx)
        {
            const double d = patchDifference(referenceImage, render, patch, dx, dy);
            if (d < bestDifference)
            {
                bestDifference = d;
                best = {dx, dy};
            }
        }
    return best;
}

// The controls as the 100 % panel shows them (window pixels): each knob's dial, the
// selector, the lamp with its caption, the preset name, the ADV switch and the version label.
struct Landmark
{
    const char* name;
    juce::Rectangle<int> normal;
    juce::Rectangle<int> advanced;
};

const Landmark kLandmarks[] = {
    {"feedback dial", {71, 175, 85, 85}, {228, 175, 85, 85}},
    {"upper middle dial", {309, 131, 57, 57}, {421, 131, 57, 57}},
    {"lower right dial", {534, 226, 57, 57}, {601, 226, 57, 57}},
    {"mix dial", {758, 131, 57, 57}, {780, 131, 57, 57}},
    {"selector", {38, 139, 151, 22}, {195, 139, 151, 22}},
    {"lamp", {85, 292, 56, 14}, {242, 292, 56, 14}},
    {"preset name", {334, 24, 232, 22}, {334, 24, 232, 22}},
    {"adv switch", {762, 27, 68, 18}, {762, 27, 68, 18}},
    {"version label", {845, 28, 40, 16}, {845, 28, 40, 16}},
};

using SizeCase = std::tuple<PluginFormat, bool, int>;

class EditorAtEverySize : public ::testing::TestWithParam<SizeCase>
{
};

TEST_P(EditorAtEverySize, ShowsThePanelScaledAsAWhole)
{
    const auto [format, advanced, percent] = GetParam();
    const double scale = percent / 100.0;
    writeEditorSettings(advanced, scale);
    auto instance = loadPlugin(format);
    ASSERT_NE(instance, nullptr);
    EditorWindow window(*instance);
    ASSERT_TRUE(window.isOpen());

    // The window is the panel's size times the scale, to the pixel.
    const auto bounds = window.physicalBounds();
    EXPECT_LE(std::abs(bounds.getWidth() - kPanelWidth * scale), 0.5) << bounds.toString();
    EXPECT_LE(std::abs(bounds.getHeight() - kPanelHeight * scale), 0.5) << bounds.toString();

    const auto image = window.screenshot();
    ASSERT_TRUE(image.isValid());
    writePng(image, kSnapshotDir.getChildFile(juce::String(nameOf(format)) + "-" +
                                              (advanced ? "advanced-" : "normal-") +
                                              juce::String(percent) + ".png"));
    const auto ref = reference(advanced);
    ASSERT_TRUE(ref.isValid()) << referenceFile(advanced).getFullPathName();

    if (percent == 100)
    {
        // The panel as recorded, size label and preset bar included, pixel for pixel.
        int differing = 0;
        for (int y = 0; y < kPanelHeight; ++y)
            for (int x = 0; x < kPanelWidth; ++x)
                differing += image.getPixelAt(x, y) == ref.getPixelAt(x, y) ? 0 : 1;
        EXPECT_EQ(differing, 0);
        return;
    }

    // Every control sits where the 100 % panel has it, times the scale (within a pixel).
    const auto atHundred =
        image.rescaled(kPanelWidth, kPanelHeight, juce::Graphics::highResamplingQuality);
    for (const auto& landmark : kLandmarks)
    {
        const auto patch = advanced ? landmark.advanced : landmark.normal;
        const auto offset = bestOffset(ref, atHundred, patch);
        EXPECT_LE(std::abs(offset.x), 1) << landmark.name << " at " << percent << "%";
        EXPECT_LE(std::abs(offset.y), 1) << landmark.name << " at " << percent << "%";
    }

    if (percent == 200)
    {
        // As sharp as the 100 % panel, and sharper than the 100 % panel enlarged.
        const double atFull = sharpness(ref, 1.0);
        const double atDouble = sharpness(image, 2.0);
        const double enlarged = sharpness(ref.rescaled(image.getWidth(), image.getHeight(),
                                                       juce::Graphics::highResamplingQuality),
                                          2.0);
        std::printf("sharpness %s %s: 100%% %.1f, 200%% %.1f, 100%% enlarged to 200%% %.1f\n",
                    nameOf(format), advanced ? "advanced" : "normal", atFull, atDouble, enlarged);
        EXPECT_GE(atDouble, atFull);
        EXPECT_GT(atDouble, 1.3 * enlarged);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, EditorAtEverySize,
    ::testing::Combine(::testing::Values(PluginFormat::Vst3, PluginFormat::Lv2), ::testing::Bool(),
                       ::testing::Values(75, 100, 150, 200)),
    [](const auto& tp)
    {
        return std::string(nameOf(std::get<0>(tp.param))) +
               (std::get<1>(tp.param) ? "Advanced" : "Normal") +
               std::to_string(std::get<2>(tp.param));
    });

class EditorInHost : public ::testing::TestWithParam<PluginFormat>
{
protected:
    void SetUp() override { removeEditorSettings(); }
};

bool keepsAspect(juce::Rectangle<int> r)
{
    // Within a pixel of the panel's proportions.
    return std::abs(r.getHeight() - r.getWidth() * kPanelHeight / double(kPanelWidth)) <= 1.0;
}

// What of a window the panel covers: everything that is not the hosts' black.
juce::Rectangle<int> panelExtent(const juce::Image& image)
{
    juce::Rectangle<int> extent;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt(x, y) != juce::Colours::black)
                extent = extent.isEmpty() ? juce::Rectangle<int>(x, y, 1, 1)
                                          : extent.getUnion({x, y, 1, 1});
    return extent;
}

// A host that resizes the window gets the panel at the nearest size with its proportions,
// never outside 75 % .. 200 %. The VST3 host asks first and sizes its window to the answer;
// the framework's LV2 wrapper sizes the panel within whatever window the host makes.
TEST_P(EditorInHost, HostResizeKeepsTheProportionsAndLimits)
{
    auto instance = loadPlugin(GetParam());
    ASSERT_NE(instance, nullptr);
    EditorWindow window(*instance);
    ASSERT_TRUE(window.isOpen());
    struct Request
    {
        int width, height;
        int minWidth, maxWidth;
    };
    const Request requests[] = {
        {1400, 700, 1100, 1400}, {1350, 609, 1349, 1351}, {3000, 1900, 1800, 1800},
        {200, 100, 675, 675},    {1000, 1000, 900, 1800},
    };
    for (const auto& r : requests)
    {
        window.hostEditor().setSize(r.width, r.height);
        EditorWindow::settle();
        const auto bounds = window.physicalBounds();
        const auto shot = window.screenshot();
        writePng(shot, kSnapshotDir.getChildFile(juce::String(nameOf(GetParam())) + "-request-" +
                                                 juce::String(r.width) + "x" +
                                                 juce::String(r.height) + ".png"));
        const auto panel = panelExtent(shot);
        SCOPED_TRACE(juce::String(r.width) + " x " + juce::String(r.height) + " gave a window " +
                     bounds.toString() + " with the panel at " + panel.toString());
        if (GetParam() == PluginFormat::Lv2 && r.width < r.minWidth)
        {
            // Behind a host window smaller than the smallest panel, the panel fills it.
            EXPECT_EQ(panel, bounds.withZeroOrigin());
            continue;
        }
        EXPECT_TRUE(keepsAspect(panel));
        EXPECT_GE(panel.getWidth(), r.minWidth);
        EXPECT_LE(panel.getWidth(), r.maxWidth);
        EXPECT_EQ(panel.getPosition(), juce::Point<int>());
        if (GetParam() == PluginFormat::Vst3)
        {
            EXPECT_EQ(bounds.getWidth(), panel.getWidth());
        }
    }
}

// The host's display scale multiplies the size the player chose.
TEST_P(EditorInHost, HostScaleFactorMultipliesTheChosenSize)
{
    writeEditorSettings(false, 1.5);
    auto instance = loadPlugin(GetParam());
    ASSERT_NE(instance, nullptr);
    EditorWindow window(*instance);
    ASSERT_TRUE(window.isOpen());
    EXPECT_EQ(window.physicalBounds().getWidth(), 1350);
    window.hostEditor().setScaleFactor(2.0f);
    EditorWindow::settle(500);
    const auto bounds = window.physicalBounds();
    EXPECT_NEAR(bounds.getWidth(), 2700, 1) << bounds.toString();
    EXPECT_NEAR(bounds.getHeight(), 1218, 1) << bounds.toString();
}

std::string runProbe()
{
    const auto self = juce::File::getSpecialLocation(juce::File::currentExecutableFile);
    const auto command = "ONDREL_KEEP_HOME=1 " + self.getFullPathName().quoted() +
                         " --gtest_also_run_disabled_tests --gtest_filter=EditorProbe.* 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.toRawUTF8(), "r"))
    {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        pclose(pipe);
    }
    return output;
}

// A size the player gives the window in one editor is where the next editor opens, in the
// same instance, in a second instance, and in a new process.
TEST_P(EditorInHost, ChosenSizeSurvivesEditorsInstancesAndProcesses)
{
    auto instance = loadPlugin(GetParam());
    ASSERT_NE(instance, nullptr);
    {
        EditorWindow window(*instance);
        ASSERT_TRUE(window.isOpen());
        EXPECT_EQ(window.physicalBounds().getWidth(), kPanelWidth) << "100 % by default";
        window.hostEditor().setSize(1350, 609);
        EditorWindow::settle();
        EXPECT_EQ(window.physicalBounds().getWidth(), 1350);
    }
    {
        EditorWindow reopened(*instance);
        EXPECT_EQ(reopened.physicalBounds().getWidth(), 1350);
        EXPECT_EQ(reopened.physicalBounds().getHeight(), 609);
    }
    {
        auto second = loadPlugin(GetParam());
        ASSERT_NE(second, nullptr);
        EditorWindow other(*second);
        EXPECT_EQ(other.physicalBounds().getWidth(), 1350);
    }
    const auto probe = runProbe();
    EXPECT_NE(probe.find(std::string("editor ") + nameOf(GetParam()) + " 1350 x 609"),
              std::string::npos)
        << probe;
}

INSTANTIATE_TEST_SUITE_P(Hosts, EditorInHost,
                         ::testing::Values(PluginFormat::Vst3, PluginFormat::Lv2),
                         [](const auto& tp) { return std::string(nameOf(tp.param)); });

// Run by the test above in a process of its own, sharing its home.
TEST(EditorProbe, DISABLED_PrintsTheEditorSize)
{
    for (const auto format : {PluginFormat::Vst3, PluginFormat::Lv2})
    {
        auto instance = loadPlugin(format);
        ASSERT_NE(instance, nullptr);
        EditorWindow window(*instance);
        const auto bounds = window.physicalBounds();
        std::printf("editor %s %d x %d\n", nameOf(format), bounds.getWidth(), bounds.getHeight());
    }
}

// Records the 100 % panels as the reference the editor must keep: run once with
// --gtest_also_run_disabled_tests when the panel's look is meant to change.
TEST(EditorReference, DISABLED_Write)
{
    for (const bool advanced : {false, true})
    {
        writeEditorSettings(advanced, std::nullopt);
        auto instance = loadPlugin(PluginFormat::Vst3);
        ASSERT_NE(instance, nullptr);
        EditorWindow window(*instance);
        ASSERT_TRUE(window.isOpen());
        const auto image = window.screenshot();
        ASSERT_EQ(image.getWidth(), kPanelWidth);
        ASSERT_EQ(image.getHeight(), kPanelHeight);
        writePng(image, referenceFile(advanced));
    }
}
} // namespace
} // namespace feedback::test
