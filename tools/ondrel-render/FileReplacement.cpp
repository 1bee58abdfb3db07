/*
 * Has the caller fill a temporary file and moves it over the target only once everything was
 * written.
 */
#include "FileReplacement.h"

namespace feedback::render
{
bool writeReplacing(const juce::File& file, std::string& error,
                    const std::function<bool(juce::OutputStream&)>& write)
{
    const std::string name = "'" + file.getFullPathName().toStdString() + "'";
    const juce::TemporaryFile temporary(file);
    {
        // The inner scope closes the stream before the swap, as some systems refuse to replace a
        // file from an open one.
        juce::FileOutputStream out(temporary.getFile());
        if (!out.openedOk() || !write(out))
        {
            error = "cannot write " + name;
            return false;
        }
        // Buffered bytes may fail only now, for example on a full disk.
        out.flush();
        if (out.getStatus().failed())
        {
            error = "writing " + name + " failed";
            return false;
        }
    }
    if (!temporary.overwriteTargetFileWithTemporary())
    {
        error = "cannot write " + name;
        return false;
    }
    return true;
}
} // namespace feedback::render
