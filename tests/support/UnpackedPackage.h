#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace feedback::test
{
// The Debian package tools/package.sh made of this build (the one .deb in
// ONDREL_PACKAGE_DIR), unpacked as dpkg unpacks it into a fresh scratch folder, which goes
// with the object. `error` says what went wrong when `root` is empty.
struct UnpackedPackage
{
    std::filesystem::path root;
    std::string error;

    UnpackedPackage()
    {
        namespace fs = std::filesystem;
        fs::path deb;
        std::error_code failed;
        for (const auto& entry : fs::directory_iterator(ONDREL_PACKAGE_DIR, failed))
            if (entry.path().extension() == ".deb")
            {
                if (!deb.empty())
                    error = "more than one package in " ONDREL_PACKAGE_DIR;
                deb = entry.path();
            }
        if (deb.empty())
            error = "no package in " ONDREL_PACKAGE_DIR " (Package.Builds makes it)";
        if (!error.empty())
            return;
        std::string pattern = (fs::temp_directory_path() / "ondrel-package-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
        {
            error = "cannot make a scratch folder";
            return;
        }
        scratch = pattern;
        const std::string command = "dpkg -x '" + deb.string() + "' '" + scratch.string() + "'";
        if (std::system(command.c_str()) != 0)
            error = "failed: " + command;
        else
            root = scratch;
    }
    ~UnpackedPackage()
    {
        std::error_code ignored;
        if (!scratch.empty())
            std::filesystem::remove_all(scratch, ignored);
    }
    UnpackedPackage(const UnpackedPackage&) = delete;
    UnpackedPackage& operator=(const UnpackedPackage&) = delete;

private:
    std::filesystem::path scratch;
};
} // namespace feedback::test
