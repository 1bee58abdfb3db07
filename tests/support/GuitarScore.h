#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace feedback::test
{
// One note of the rendered guitar fixtures, as the fixture generator wrote it.
struct ScoreNote
{
    int index = 0;
    std::string kind; // "held", "legato", "fast" or "stop"; in the chord score "power5",
                      // "power8" or "dyad", one row per string
    int program = 0;  // General MIDI program, 0-based
    int note = 0;     // MIDI note number
    int velocity = 0;
    double onsetSeconds = 0.0;   // note-on time in the MIDI file
    double releaseSeconds = 0.0; // note-off time (for "stop": the instant the string is killed)
    double frequency = 0.0;      // equal-tempered frequency of the note, A4 = 440 Hz
};

// Reads the score CSV that accompanies the rendered fixtures; empty on any error.
inline std::vector<ScoreNote> readGuitarScore(const std::string& path)
{
    std::vector<ScoreNote> notes;
    std::ifstream file(path);
    std::string line;
    if (!std::getline(file, line))
        return notes;
    while (std::getline(file, line))
    {
        std::istringstream fields(line);
        ScoreNote n;
        std::string field;
        std::vector<std::string> parts;
        while (std::getline(fields, field, ','))
            parts.push_back(field);
        if (parts.size() != 8)
            return {};
        n.index = std::stoi(parts[0]);
        n.kind = parts[1];
        n.program = std::stoi(parts[2]);
        n.note = std::stoi(parts[3]);
        n.velocity = std::stoi(parts[4]);
        n.onsetSeconds = std::stod(parts[5]);
        n.releaseSeconds = std::stod(parts[6]);
        n.frequency = std::stod(parts[7]);
        notes.push_back(n);
    }
    return notes;
}
} // namespace feedback::test
