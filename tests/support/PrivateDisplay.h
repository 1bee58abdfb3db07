#pragma once

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace feedback::test
{
// Starts this test program again on an X server of its own (the launcher script), so that
// no other test's window takes the keyboard focus and the largest window fits. Returns only
// in the restarted run, or if the restart failed (false).
inline bool runOnPrivateDisplay(int argc, char** argv)
{
    if (std::getenv("ONDREL_PRIVATE_DISPLAY") != nullptr)
        return true;
    setenv("ONDREL_PRIVATE_DISPLAY", "1", 1);
    std::vector<char*> args{const_cast<char*>("/bin/sh"),
                            const_cast<char*>(ONDREL_PRIVATE_XVFB_LAUNCHER)};
    args.insert(args.end(), argv, argv + argc);
    args.push_back(nullptr);
    execv("/bin/sh", args.data());
    return false;
}
} // namespace feedback::test
