/*
 * Maps preset names to files in one folder and moves parameter values in and out of them, leaving
 * the rules for names and the text format to the settings helpers. The folder's path is the only
 * state. Saving depends on its order: the text is written and synced under a temporary name, then
 * put under the preset's name, and last the folder itself is synced. System calls are used
 * directly where the error code or durability matters, and reasonFor turns their errors into
 * phrases.
 */
#include "plugin/PresetLibrary.h"

#include "settings/Identity.h"
#include "settings/PresetFile.h"
#include "settings/PresetFileName.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace feedback::plugin
{
namespace
{
juce::String reasonFor(int error)
{
    // A used-up quota reads as a full disk, since to the player both mean there is no room left.
    if (error == ENOSPC || error == EDQUOT)
        return "the disk is full";
    if (error == EACCES || error == EPERM || error == EROFS)
        return juce::String(identity::kProductName) + " may not write there";
    return juce::String(std::strerror(error)).toLowerCase();
}

// Writes the whole text and makes it durable, or says why not.
juce::String writeWhole(const juce::File& file, const std::string& text)
{
    // O_EXCL makes the open fail if the name exists, so no other file is ever overwritten here.
    const int fd =
        ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return reasonFor(errno);
    const char* next = text.data();
    std::size_t left = text.size();
    int error = 0;
    while (left > 0 && error == 0)
    {
        // A write may take only part of the text: if 4096 of 10000 bytes go through, next moves on
        // by 4096 and 5904 are left for the next round. An interrupted call (EINTR) leaves error
        // at 0 and is simply tried again.
        const auto written = ::write(fd, next, left);
        if (written < 0 && errno != EINTR)
            error = errno;
        else if (written > 0)
        {
            next += written;
            left -= static_cast<std::size_t>(written);
        }
    }
    // The contents must be on disk before the caller puts the file in place; otherwise a crash
    // could leave the preset's name on an empty or partial file.
    if (error == 0 && ::fsync(fd) != 0)
        error = errno;
    // The descriptor is closed after a failure too, but an earlier error is the one reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error == 0 ? juce::String() : reasonFor(error);
}

// The rename into place is kept by the folder once this returns.
void syncFolder(const juce::File& folder)
{
    // Syncing a file does not cover its entry in the folder, so the folder is synced as well. A
    // failure goes unreported, as the change itself has already been made by then.
    const int fd = ::open(folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}
} // namespace

PresetLibrary::PresetLibrary(juce::File presetsFolder)
    : folder(std::move(presetsFolder))
{
}

juce::File PresetLibrary::defaultFolder()
{
    const auto xdg = juce::SystemStats::getEnvironmentVariable("XDG_DATA_HOME", {});
    // Only an absolute path counts, as the XDG base directories have it.
    const auto data = juce::File::isAbsolutePath(xdg)
                          ? juce::File(xdg)
                          : juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                .getChildFile(".local/share");
    return data.getChildFile(identity::kVendor)
        .getChildFile(identity::kProductName)
        .getChildFile("Presets");
}

juce::String PresetLibrary::folderProblem() const
{
    if (folder.existsAsFile())
        return "the presets folder " + folder.getFullPathName() + " is a file";
    // Listing needs read permission on the folder, and reaching the files in it needs search
    // permission. A folder that does not exist passes both checks, so list() can show it as empty
    // and save() can make it.
    if (folder.isDirectory() && ::access(folder.getFullPathName().toRawUTF8(), R_OK | X_OK) != 0)
        return "the presets folder " + folder.getFullPathName() + " cannot be read";
    return {};
}

PresetLibrary::Listing PresetLibrary::list() const
{
    Listing listing;
    listing.problem = folderProblem();
    if (listing.problem.isNotEmpty() || !folder.isDirectory())
        return listing;
    // Subfolders are not searched, and a file whose name nameOf does not accept is left out.
    for (const auto& entry :
         juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
        if (const auto name =
                settings::preset_file_name::nameOf(entry.getFile().getFileName().toStdString()))
            listing.names.add(juce::String::fromUTF8(name->c_str()));
    listing.names.sortNatural();
    return listing;
}

juce::File PresetLibrary::fileFor(const juce::String& name) const
{
    return folder.getChildFile(
        juce::String::fromUTF8(settings::preset_file_name::forName(name.toStdString()).c_str()));
}

bool PresetLibrary::contains(const juce::String& name) const
{
    return fileFor(name).existsAsFile();
}

PresetLibrary::Reading PresetLibrary::load(const juce::String& name) const
{
    if (auto problem = folderProblem(); problem.isNotEmpty())
        return {std::nullopt, problem, {}};
    return read(fileFor(name));
}

PresetLibrary::Reading PresetLibrary::read(const juce::File& file)
{
    Reading result;
    if (!file.existsAsFile())
    {
        result.problem = file.isDirectory() ? "it is a folder" : "the file is not there";
        return result;
    }
    // Checked before opening, so an oversized file is turned down without being read into memory.
    if (file.getSize() > static_cast<juce::int64>(settings::preset_file::kMaximumBytes))
    {
        result.problem = "it is too large to be a preset";
        return result;
    }
    juce::FileInputStream in(file);
    if (!in.openedOk())
    {
        result.problem = "the file cannot be read";
        return result;
    }
    juce::MemoryBlock bytes;
    // Reads one byte past the limit, so a file that has grown since the size check arrives over
    // the limit instead of looking like a whole file cut off exactly there.
    in.readIntoMemoryBlock(bytes,
                           static_cast<juce::int64>(settings::preset_file::kMaximumBytes) + 1);
    const auto reading = settings::preset_file::read(
        std::string_view(static_cast<const char*>(bytes.getData()), bytes.getSize()));
    result.values = reading.values;
    result.problem = juce::String::fromUTF8(reading.problem.c_str());
    for (const auto& id : reading.clamped)
        result.clamped.add(id);
    return result;
}

juce::String PresetLibrary::save(const juce::String& name, const settings::ParameterValues& values,
                                 Replace replace) const
{
    if (const auto problem = settings::preset_file_name::problemWith(name.toStdString());
        !problem.empty())
        return problem;
    if (auto problem = folderProblem(); problem.isNotEmpty())
        return problem;
    // The folder is made by the first save that needs it, along with any missing parents.
    if (!folder.isDirectory() && !folder.createDirectory())
        return "the presets folder " + folder.getFullPathName() + " cannot be made";

    const auto target = fileFor(name);
    // Hidden, and never a preset's name, so no listing shows it.
    const auto temporary = folder.getChildFile(
        "." + target.getFileName() + "." +
        juce::String::toHexString(juce::Random::getSystemRandom().nextInt64()) + ".part");
    if (auto problem = writeWhole(temporary, settings::preset_file::write(values));
        problem.isNotEmpty())
    {
        temporary.deleteFile();
        return problem;
    }
    const auto& from = temporary.getFullPathName();
    const auto& to = target.getFullPathName();
    // A link fails where the name is taken, so two instances cannot both create one name.
    const bool placed = replace == Replace::yes ? ::rename(from.toRawUTF8(), to.toRawUTF8()) == 0
                                                : ::link(from.toRawUTF8(), to.toRawUTF8()) == 0;
    // Taken at once, because the delete below may overwrite errno.
    const int error = errno;
    // After a link the file has two names, and deleting this one leaves the preset in place. After
    // a rename this name is already gone, and after a failure the delete clears the leftover.
    temporary.deleteFile();
    if (!placed)
        return error == EEXIST ? juce::String("a preset of that name already exists")
                               : reasonFor(error);
    syncFolder(folder);
    return {};
}

juce::String PresetLibrary::remove(const juce::String& name) const
{
    const auto file = fileFor(name);
    // Another instance may have removed the preset since it was listed.
    if (!file.existsAsFile())
        return "it is no longer there";
    if (::unlink(file.getFullPathName().toRawUTF8()) != 0)
        return reasonFor(errno);
    syncFolder(folder);
    return {};
}
} // namespace feedback::plugin
