/*
 * Turns a preset name into a file name by percent-escaping single bytes, turns it back, and judges
 * whether a name will fit. Decoding ends by encoding the result again and comparing, so the rule
 * in mustEscape() alone decides which spelling of a name counts. A change to that rule therefore
 * also changes which existing files are recognised.
 */
#include "settings/PresetFileName.h"

namespace feedback::settings::preset_file_name
{
namespace
{
// Most file systems hold names of up to 255 bytes.
constexpr std::size_t kLongestFileName = 255;
constexpr std::string_view kReserved = "/\\:*?\"<>|%";
constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Bytes from 0x80 up pass unescaped, so UTF-8 text stays readable; the position matters only for a
// dot or a space.
bool mustEscape(unsigned char c, std::size_t at, std::size_t length)
{
    const bool edge = at == 0 || at + 1 == length;
    return c < 0x20 || c == 0x7f ||
           kReserved.find(static_cast<char>(c)) != std::string_view::npos ||
           (at == 0 && c == '.') || (edge && c == ' ') || (at + 1 == length && c == '.');
}

int hexValue(char c)
{
    const auto at = kHexDigits.find(c >= 'a' && c <= 'f' ? static_cast<char>(c - 32) : c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}
} // namespace

std::string problemWith(std::string_view name)
{
    if (name.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return "a preset needs a name";
    // The limit applies after escaping: with the 13-byte extension, 80 question marks take 253
    // bytes and fit, 81 take 256 and do not.
    if (forName(name).size() > kLongestFileName)
        return "the name is too long";
    return {};
}

std::string forName(std::string_view name)
{
    std::string file;
    for (std::size_t i = 0; i < name.size(); ++i)
    {
        const auto c = static_cast<unsigned char>(name[i]);
        if (!mustEscape(c, i, name.size()))
        {
            file.push_back(static_cast<char>(c));
            continue;
        }
        file.push_back('%');
        file.push_back(kHexDigits[c >> 4u]);
        file.push_back(kHexDigits[c & 15u]);
    }
    return file + std::string(kExtension);
}

std::optional<std::string> nameOf(std::string_view fileName)
{
    // A bare extension, with no name before it, is turned away too.
    if (fileName.size() <= kExtension.size() ||
        fileName.substr(fileName.size() - kExtension.size()) != kExtension)
        return std::nullopt;
    const auto stem = fileName.substr(0, fileName.size() - kExtension.size());
    std::string name;
    for (std::size_t i = 0; i < stem.size(); ++i)
    {
        if (stem[i] != '%')
        {
            name.push_back(stem[i]);
            continue;
        }
        // An escape needs two digits after the '%': "%3A" gives 3 x 16 + 10 = 58, a colon.
        const int high = i + 2 < stem.size() ? hexValue(stem[i + 1]) : -1;
        const int low = i + 2 < stem.size() ? hexValue(stem[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::nullopt;
        name.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Only the file name forName() gives stands for the name, so no two files share one.
    if (forName(name) != fileName)
        return std::nullopt;
    return name;
}
} // namespace feedback::settings::preset_file_name
