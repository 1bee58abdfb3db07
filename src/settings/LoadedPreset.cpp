/*
 * Keeps a preset's name and the values held at loading together under one mutex, and judges
 * modification by comparing later values with those.
 */
#include "settings/LoadedPreset.h"

#include <utility>

namespace feedback::settings
{
void LoadedPreset::loaded(std::string name, const ParameterValues& held)
{
    // The lock is left to restored(): one thread must not lock a std::mutex twice.
    restored(std::move(name), false, held);
}

void LoadedPreset::restored(std::string name, bool modified, const ParameterValues& held)
{
    const std::scoped_lock guard(lock);
    presetName = std::move(name);
    reference = held;
    markedAtRestore = modified;
}

std::string LoadedPreset::name() const
{
    const std::scoped_lock guard(lock);
    return presetName;
}

bool LoadedPreset::isModified(const ParameterValues& now) const
{
    const std::scoped_lock guard(lock);
    return markedAtRestore || now != reference;
}
} // namespace feedback::settings
