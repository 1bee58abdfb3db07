#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace feedback::test
{
// Gives a test process, and every host it starts, a machine on which the only Ondrel is the
// build tree's, whatever is installed: a private home with empty XDG folders (so
// ~/.lv2, ~/.vst3 and the app's settings are the test's own), LV2_PATH and VST3_PATH naming
// the build's bundle folders, and, in a mount namespace of the process's own, an empty folder
// in place of each system plug-in folder, which some hosts search whatever the paths say
// (the framework's LV2 host always reads /usr/lib/lv2 and /usr/local/lib/lv2).
//
// Construct it first thing in main, while the process has one thread (a mount namespace
// cannot be entered later); it removes its private folders when destroyed.
class HermeticHost
{
public:
    HermeticHost(const std::filesystem::path& lv2Folder, const std::filesystem::path& vst3Folder);
    ~HermeticHost();
    HermeticHost(const HermeticHost&) = delete;
    HermeticHost& operator=(const HermeticHost&) = delete;

    const std::filesystem::path& home() const { return home_; }

    // The system folders that exist on this machine and that hosts search for plug-ins.
    static std::vector<std::filesystem::path> systemPluginFolders();

private:
    std::filesystem::path root_;
    std::filesystem::path home_;
};
} // namespace feedback::test
