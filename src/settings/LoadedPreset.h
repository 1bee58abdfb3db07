#pragma once

#include "settings/ParameterTable.h"

#include <mutex>
#include <string>

namespace feedback::settings
{
// The preset an instance holds, as the panel shows it and a project keeps it: its name and
// whether a parameter has moved since it was loaded. Moving a value back undoes the change;
// a project saved with a change keeps it marked until another preset is loaded. Read and
// written on the message thread and on whatever thread a host saves from, never on the
// audio thread.
class LoadedPreset
{
public:
    // A preset was just applied; `held` is what the parameters hold now.
    void loaded(std::string name, const ParameterValues& held);
    // A project was restored with this name and mark; `held` as above.
    void restored(std::string name, bool modified, const ParameterValues& held);

    std::string name() const;
    // Whether the parameters, holding `now`, differ from the preset as it was loaded.
    bool isModified(const ParameterValues& now) const;

private:
    mutable std::mutex lock;
    std::string presetName;
    ParameterValues reference = defaultValues();
    bool markedAtRestore = false;
};
} // namespace feedback::settings
