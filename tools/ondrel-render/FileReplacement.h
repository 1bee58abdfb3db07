#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace feedback::render
{
// Writes a file through a temporary one beside it, so a failed write never leaves a
// half-written file in place of the old one. write() returns false when it could not
// produce its content; error then names the file.
bool writeReplacing(const juce::File& file, std::string& error,
                    const std::function<bool(juce::OutputStream&)>& write);
} // namespace feedback::render
