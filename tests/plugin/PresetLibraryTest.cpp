// The presets folder on a real file system: a full disk, a folder that cannot be read and
// two instances saving at the same moment. The run has a mount namespace of its own, so it
// can give the folder a tiny file system of its own without touching the machine's.

#include "plugin/PresetLibrary.h"
#include "settings/PresetFile.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

namespace feedback::plugin
{
namespace
{
bool privateMounts = false;

juce::File scratchFolder(const juce::String& name)
{
    auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                      .getChildFile("ondrel-presets-" + juce::String(getpid()) + "-" + name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

settings::ParameterValues valuesNumbered(int n)
{
    auto values = settings::defaultValues();
    values[settings::indexOf(settings::Parameter::Attack)] =
        0.05f + 0.01f * static_cast<float>(n % 700);
    values[settings::indexOf(settings::Parameter::Mix)] = static_cast<float>(n % 100) / 100.0f;
    return values;
}

juce::StringArray everyFileIn(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*",
                                                           juce::File::findFilesAndDirectories |
                                                               juce::File::ignoreHiddenFiles))
        names.add(entry.getFile().getFileName());
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, ".*"))
        names.add(entry.getFile().getFileName());
    names.sort(false);
    return names;
}

// A tmpfs of a few pages in the folder's place: saving fills it up.
class FullDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!privateMounts)
            GTEST_SKIP() << "no mount namespace of the test's own for a small file system";
        folder = scratchFolder("full");
        ASSERT_EQ(
            ::mount("ondrel-full", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=16k"), 0)
            << std::strerror(errno);
    }
    void TearDown() override
    {
        if (folder != juce::File())
        {
            ::umount(folder.getFullPathName().toRawUTF8());
            folder.deleteRecursively();
        }
    }
    juce::File folder;
};

TEST_F(FullDisk, SavingSaysSoAndLeavesNoHalfPresetAndTheOthersWhole)
{
    PresetLibrary library(folder);
    // Ballast that leaves room for a few presets only.
    {
        std::ofstream ballast(folder.getChildFile("ballast").getFullPathName().toStdString());
        ballast << std::string(std::size_t{10} * 1024, 'x');
    }
    juce::String problem;
    int saved = 0;
    for (; saved < 50 && problem.isEmpty(); ++saved)
        problem = library.save("Preset " + juce::String(saved), valuesNumbered(saved),
                               PresetLibrary::Replace::no);
    ASSERT_EQ(problem, "the disk is full") << "after " << saved << " presets";
    const int whole = saved - 1;
    ASSERT_GT(whole, 0);

    // Replacing one on the full disk fails the same way and keeps the old one.
    const auto before = library.fileFor("Preset 0").loadFileAsString();
    EXPECT_EQ(library.save("Preset 0", valuesNumbered(99), PresetLibrary::Replace::yes),
              "the disk is full");
    EXPECT_EQ(library.fileFor("Preset 0").loadFileAsString(), before);

    // Nothing but the whole presets and the ballast: no temporary file, no half preset.
    juce::StringArray expected{"ballast"};
    for (int i = 0; i < whole; ++i)
        expected.add(library.fileFor("Preset " + juce::String(i)).getFileName());
    expected.sort(false);
    EXPECT_EQ(everyFileIn(folder), expected);
    for (int i = 0; i < whole; ++i)
    {
        const auto reading = library.load("Preset " + juce::String(i));
        ASSERT_TRUE(reading.values.has_value()) << reading.problem;
        EXPECT_EQ(*reading.values, valuesNumbered(i));
    }
    EXPECT_EQ(library.list().names.size(), whole);
}

TEST(PresetFolder, AFolderThatCannotBeReadIsReported)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads any folder";
    const auto folder = scratchFolder("unreadable");
    PresetLibrary library(folder);
    ASSERT_EQ(library.save("Mine", settings::defaultValues(), PresetLibrary::Replace::no), "");
    ASSERT_TRUE(folder.setReadOnly(true));
    ASSERT_EQ(::chmod(folder.getFullPathName().toRawUTF8(), 0), 0);
    const auto listing = library.list();
    EXPECT_TRUE(listing.problem.contains("cannot be read")) << listing.problem;
    EXPECT_FALSE(library.load("Mine").values.has_value());
    ::chmod(folder.getFullPathName().toRawUTF8(), 0755);
    EXPECT_TRUE(library.load("Mine").values.has_value());
    folder.deleteRecursively();
}

TEST(PresetFolder, AMissingFolderHoldsNoPresetsAndTheFirstSaveMakesIt)
{
    const auto parent = scratchFolder("missing");
    PresetLibrary library(parent.getChildFile("OSMARA/Ondrel/Presets"));
    const auto listing = library.list();
    EXPECT_TRUE(listing.names.isEmpty());
    EXPECT_TRUE(listing.problem.isEmpty());
    EXPECT_EQ(library.save("First", settings::defaultValues(), PresetLibrary::Replace::no), "");
    EXPECT_EQ(library.list().names, juce::StringArray{"First"});
    parent.deleteRecursively();
}

// Two instances (each its own library, on its own thread, as two hosts' message threads
// are) saving at once: every preset lands whole, a name both replace holds one of the two
// whole, and of two creating one name exactly one succeeds while the other is told.
TEST(PresetFolder, TwoInstancesSavingAtOnceLoseNothing)
{
    const auto folder = scratchFolder("together");
    constexpr int kEach = 150;
    std::atomic<int> created{0};
    std::atomic<int> refused{0};
    std::atomic<int> failures{0};
    const auto instance = [&](int which)
    {
        PresetLibrary library(folder);
        for (int i = 0; i < kEach; ++i)
        {
            const int n = which * 1000 + i;
            if (library.save("Own " + juce::String(n), valuesNumbered(n),
                             PresetLibrary::Replace::no) != "")
                ++failures;
            if (library.save("Shared " + juce::String(i % 10), valuesNumbered(n),
                             PresetLibrary::Replace::yes) != "")
                ++failures;
            const auto problem = library.save("Race " + juce::String(i), valuesNumbered(n),
                                              PresetLibrary::Replace::no);
            if (problem.isEmpty())
                ++created;
            else if (problem == "a preset of that name already exists")
                ++refused;
            else
                ++failures;
        }
    };
    std::thread first(instance, 1);
    std::thread second(instance, 2);
    first.join();
    second.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(created.load(), kEach);
    EXPECT_EQ(refused.load(), kEach);
    PresetLibrary library(folder);
    EXPECT_EQ(library.list().names.size(), 2 * kEach + 10 + kEach);
    for (const auto& name : library.list().names)
    {
        const auto reading = library.load(name);
        ASSERT_TRUE(reading.values.has_value()) << name << ": " << reading.problem;
    }
    for (int which : {1, 2})
        for (int i = 0; i < kEach; ++i)
        {
            const int n = which * 1000 + i;
            EXPECT_EQ(*library.load("Own " + juce::String(n)).values, valuesNumbered(n));
        }
    // Only the presets: no temporary file left behind.
    EXPECT_EQ(everyFileIn(folder).size(), library.list().names.size());
    folder.deleteRecursively();
}

// A mount namespace of the run's own, entered while the process has one thread: root
// enters one directly, anyone else through a user namespace mapping them to themselves.
bool enterPrivateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0)
    {
        const auto uid = std::to_string(geteuid());
        const auto gid = std::to_string(getegid());
        const auto write = [](const char* path, const std::string& text)
        {
            std::ofstream out(path);
            out << text;
            return static_cast<bool>(out.flush());
        };
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write("/proc/self/setgroups", "deny") ||
            !write("/proc/self/uid_map", uid + " " + uid + " 1") ||
            !write("/proc/self/gid_map", gid + " " + gid + " 1"))
            return false;
    }
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}
} // namespace
} // namespace feedback::plugin

int main(int argc, char** argv)
{
    feedback::plugin::privateMounts = feedback::plugin::enterPrivateMounts();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
