#include "support/HermeticHost.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <unistd.h>
#if defined(__linux__)
#include <sched.h>
#include <sys/mount.h>
#endif

namespace feedback::test
{
namespace
{
namespace fs = std::filesystem;

void setVariable(const char* name, const fs::path& value)
{
    setenv(name, value.c_str(), 1);
}

#if defined(__linux__)
bool writeText(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

// A mount namespace whose changes stay in this process and its children. Root (or a user
// with CAP_SYS_ADMIN) enters one directly; anyone else through a user namespace that maps
// them to themselves.
bool enterPrivateMountNamespace()
{
    if (unshare(CLONE_NEWNS) != 0)
    {
        const auto uid = std::to_string(geteuid());
        const auto gid = std::to_string(getegid());
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 ||
            !writeText("/proc/self/setgroups", "deny") ||
            !writeText("/proc/self/uid_map", uid + " " + uid + " 1") ||
            !writeText("/proc/self/gid_map", gid + " " + gid + " 1"))
            return false;
    }
    // The system's mounts are shared by default: without this the empty folders would
    // cover the machine's plug-in folders for everyone.
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

void hideSystemPluginFolders(const fs::path& empty)
{
    const auto folders = HermeticHost::systemPluginFolders();
    if (folders.empty())
        return;
    if (!enterPrivateMountNamespace())
    {
        std::fprintf(stderr, "HermeticHost: no mount namespace; hosts may also find plug-ins in");
        for (const auto& f : folders)
            std::fprintf(stderr, " %s", f.c_str());
        std::fprintf(stderr, "\n");
        return;
    }
    for (const auto& f : folders)
        if (mount(empty.c_str(), f.c_str(), nullptr, MS_BIND, nullptr) != 0)
            std::fprintf(stderr, "HermeticHost: cannot hide %s\n", f.c_str());
}
#endif
} // namespace

HermeticHost::HermeticHost(const fs::path& lv2Folder, const fs::path& vst3Folder)
{
    std::string pattern = (fs::temp_directory_path() / "ondrel-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    root_ = pattern;
    home_ = root_ / "home";
    for (const char* folder : {".config", ".local/share", ".local/state", ".cache"})
        fs::create_directories(home_ / folder);
    fs::create_directories(root_ / "empty");

    // X clients find the display's cookie in the home they were started with.
    const char* realHome = std::getenv("HOME");
    if (std::getenv("XAUTHORITY") == nullptr && realHome != nullptr &&
        fs::exists(fs::path(realHome) / ".Xauthority"))
        setVariable("XAUTHORITY", fs::path(realHome) / ".Xauthority");
    setVariable("HOME", home_);
    setVariable("XDG_CONFIG_HOME", home_ / ".config");
    setVariable("XDG_DATA_HOME", home_ / ".local/share");
    setVariable("XDG_STATE_HOME", home_ / ".local/state");
    setVariable("XDG_CACHE_HOME", home_ / ".cache");
    setVariable("LV2_PATH", fs::weakly_canonical(lv2Folder));
    setVariable("VST3_PATH", fs::weakly_canonical(vst3Folder));
#if defined(__linux__)
    hideSystemPluginFolders(root_ / "empty");
#endif
}

HermeticHost::~HermeticHost()
{
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

std::vector<fs::path> HermeticHost::systemPluginFolders()
{
    std::vector<fs::path> libraries = {"/usr/lib", "/usr/local/lib", "/usr/lib64",
                                       "/usr/local/lib64"};
    // Debian's lilv also searches the multiarch library folder.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/usr/lib", error))
        if (entry.path().filename().string().find("-linux-") != std::string::npos)
            libraries.push_back(entry.path());
    std::vector<fs::path> found;
    for (const auto& library : libraries)
        for (const char* format : {"lv2", "vst3"})
            if (fs::is_directory(library / format, error))
                found.push_back(library / format);
    return found;
}
} // namespace feedback::test
