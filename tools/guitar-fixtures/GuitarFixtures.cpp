// Writes the MIDI score of the guitar fixtures and a CSV with the timing of every note, so
// that tests know exactly what was played when. fluidsynth renders the MIDI with the
// General MIDI guitar programs of a SoundFont bank (the build does that step).
//
// Usage: ondrel-guitar-fixtures [--ring-out | --chords | --long-chords | --riff | --fast-runs]
//                               <midi-file> <score-csv>
//
// The default score is the studio take the engine scenarios time; --ring-out writes single
// notes of every General MIDI guitar left to ring out by themselves, for the noise-floor
// tests, --chords held power chords and dyads ringing for 2.5 s, --long-chords the same
// chords ringing for 6 s (long enough to tell apart two strings' partials a fraction of a
// hertz apart), --riff a riff of low power chords and --fast-runs quickly picked runs, each
// in a score of its own so that the first stays as it is.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace
{
// One tick per millisecond: 500 ticks per quarter note at 120 beats per minute.
constexpr int kTicksPerQuarter = 500;
constexpr int kMicrosecondsPerQuarter = 500000;

enum class Kind
{
    Held,   // a single note left to ring
    Legato, // a phrase whose notes follow each other without a gap
    Fast,   // quickly picked notes
    Stop,   // a note stopped dead by the picking hand
    Power5, // root and fifth, strummed together and left to ring
    Power8, // root, fifth and octave
    Dyad,   // two strings a third apart, the root below
    Palm    // a power chord damped by the picking hand's palm: a short chug
};

const char* kindName(Kind kind)
{
    switch (kind)
    {
    case Kind::Held:
        return "held";
    case Kind::Legato:
        return "legato";
    case Kind::Fast:
        return "fast";
    case Kind::Stop:
        return "stop";
    case Kind::Power5:
        return "power5";
    case Kind::Power8:
        return "power8";
    case Kind::Dyad:
        return "dyad";
    case Kind::Palm:
        return "palm";
    }
    return "";
}

struct Note
{
    Kind kind;
    // General MIDI, 0-based: 24 nylon, 25 steel, 26 jazz, 27 clean, 28 muted, 29 overdriven,
    // 30 distortion, 31 harmonics
    int program;
    int note;
    int velocity;
    int onTick;
    int offTick;
    int releaseCut = 0; // timecents taken off the release when the note is stopped
};

struct Event
{
    int tick;
    int order; // at equal ticks: note-offs and controllers before note-ons
    std::vector<uint8_t> bytes;
};

int channelFor(int program)
{
    return program - 24;
}

double frequencyOf(int note)
{
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

std::vector<Note> buildScore()
{
    std::vector<Note> notes;
    int tick = 500; // half a second of silence first
    const auto add =
        [&](Kind kind, int program, int note, int velocity, int length, int gap, int releaseCut = 0)
    {
        notes.push_back({kind, program, note, velocity, tick, tick + length, releaseCut});
        tick += length + gap;
    };

    // Single held notes from E2 (82.4 Hz) to E6 (1318.5 Hz), six per instrument.
    const int held[4][6] = {{40, 45, 52, 59, 67, 76},
                            {40, 47, 55, 62, 69, 81},
                            {43, 50, 57, 64, 71, 84},
                            {40, 48, 60, 65, 74, 88}};
    for (int instrument = 0; instrument < 4; ++instrument)
        for (int note : held[instrument])
            add(Kind::Held, 24 + instrument, note, 100, 2000, 600);

    // A legato phrase on the clean electric guitar.
    for (int note : {57, 60, 62, 64, 67, 64, 62, 60})
        add(Kind::Legato, 27, note, 96, 400, 0);
    tick += 1000;

    // Fast picking on the steel-string guitar, 150 ms apart.
    for (int note : {52, 55, 59, 64, 59, 55, 52, 55})
        add(Kind::Fast, 25, note, 104, 150, 0);
    tick += 1000;

    // Notes stopped dead after ringing for a while. The jazz guitar's own release is
    // already that of a muted string; the clean guitar's is made about ten times shorter.
    add(Kind::Stop, 27, 45, 100, 1500, 1200, 4000);
    add(Kind::Stop, 26, 64, 100, 1200, 1200);
    return notes;
}

// Notes across the neck, from E2 to B5, on each of the eight guitars at several velocities,
// their keys held for 6 s so that each rings out by itself before it is let go.
std::vector<Note> buildRingOutScore()
{
    struct Played
    {
        int program;
        int note;
        int velocity;
    };
    const Played played[] = {{24, 40, 100}, {24, 57, 80},  {24, 69, 110}, {25, 45, 90},
                             {25, 62, 110}, {25, 76, 70},  {26, 43, 100}, {26, 55, 80},
                             {26, 67, 100}, {27, 40, 110}, {27, 52, 70},  {27, 64, 100},
                             {27, 83, 90},  {28, 50, 100}, {29, 45, 100}, {29, 59, 80},
                             {30, 40, 90},  {30, 52, 110}, {31, 64, 100}, {31, 76, 90}};
    std::vector<Note> notes;
    int tick = 500;
    for (const auto& p : played)
    {
        notes.push_back({Kind::Held, p.program, p.note, p.velocity, tick, tick + 6000});
        tick += 7000;
    }
    return notes;
}

// Held power chords and dyads, one row per string: the strings of a chord are strummed
// downwards (lowest first) a few milliseconds apart, as a pick crosses them, and ring for
// ringMs. Roots run from the open low E up the neck; velocities vary with the chord.
std::vector<Note> buildChordScore(int ringMs)
{
    std::vector<Note> notes;
    int tick = 500;
    struct Chord
    {
        Kind kind;
        std::vector<int> strings; // MIDI notes, lowest first
        int velocity;
        int strumMs; // between neighbouring strings
    };
    const std::pair<int, std::vector<Chord>> sets[] = {
        {27,
         {{Kind::Power5, {40, 47}, 100, 8},
          {Kind::Power8, {45, 52, 57}, 96, 10},
          {Kind::Power5, {50, 57}, 110, 6},
          {Kind::Power8, {43, 50, 55}, 104, 12},
          {Kind::Dyad, {55, 59}, 92, 7},
          {Kind::Dyad, {62, 66}, 100, 9}}},
        {29,
         {{Kind::Power8, {40, 47, 52}, 108, 9},
          {Kind::Power5, {45, 52}, 100, 11},
          {Kind::Power8, {48, 55, 60}, 96, 8},
          {Kind::Power5, {42, 49}, 112, 10},
          {Kind::Dyad, {57, 60}, 98, 6},
          {Kind::Dyad, {64, 68}, 104, 8}}},
        {30,
         {{Kind::Power5, {40, 47}, 110, 10},
          {Kind::Power8, {47, 54, 59}, 100, 9},
          {Kind::Power5, {43, 50}, 96, 7},
          {Kind::Power8, {50, 57, 62}, 106, 11},
          {Kind::Dyad, {59, 62}, 100, 8},
          {Kind::Dyad, {67, 71}, 94, 6}}},
    };
    for (const auto& [program, chords] : sets)
        for (const Chord& chord : chords)
        {
            const int release = tick + ringMs;
            for (size_t s = 0; s < chord.strings.size(); ++s)
            {
                const int on = tick + static_cast<int>(s) * chord.strumMs;
                notes.push_back({chord.kind, program, chord.strings[s],
                                 chord.velocity - 4 * static_cast<int>(s), on, release});
            }
            tick = release + 900;
        }
    return notes;
}

// A riff of low power chords on the distorted guitar, about 8 s: palm-muted chugs on the open
// low E between open fifths on the low strings, ending on an E chord left to ring. One row per
// string; the strings of a chord are strummed downwards a few milliseconds apart and share
// their release.
std::vector<Note> buildRiffScore()
{
    constexpr int kProgram = 30;
    // The picking hand's palm damps the strings: a release about ten times shorter, as the
    // studio take's stopped notes.
    constexpr int kPalmCut = 4000;
    struct Chord
    {
        Kind kind;
        int root; // MIDI note of the lowest string
        int velocity;
        int length; // ms from the first string to the release
        int step;   // ms from this chord to the next
    };
    const Chord chug{Kind::Palm, 40, 100, 170, 215};
    const Chord accent{Kind::Palm, 40, 112, 170, 215};
    const Chord g5{Kind::Power5, 43, 110, 410, 430};
    const Chord a5{Kind::Power5, 45, 106, 410, 430};
    const Chord fSharp5{Kind::Power5, 42, 104, 410, 430};
    const Chord ringG5{Kind::Power8, 43, 114, 840, 860};
    const Chord ringE5{Kind::Power8, 40, 116, 1500, 1500};
    const Chord riff[] = {accent, chug, chug,   chug,   g5,      a5,    accent, chug,
                          chug,   chug, a5,     ringG5, accent,  chug,  chug,   chug,
                          g5,     a5,   accent, chug,   fSharp5, ringE5};
    std::vector<Note> notes;
    int tick = 500;
    int strum = 0;
    for (const Chord& chord : riff)
    {
        std::vector<int> strings{chord.root, chord.root + 7};
        if (chord.kind == Kind::Power8)
            strings.push_back(chord.root + 12);
        // A downstroke crosses the strings in 5 to 9 ms.
        const int strumMs = 5 + strum++ % 5;
        const int release = tick + chord.length;
        const int cut = chord.kind == Kind::Palm ? kPalmCut : 0;
        for (size_t s = 0; s < strings.size(); ++s)
            notes.push_back({chord.kind, kProgram, strings[s],
                             chord.velocity - 4 * static_cast<int>(s),
                             tick + static_cast<int>(s) * strumMs, release, cut});
        tick += chord.step;
    }
    return notes;
}

// Quickly picked runs, 100 to 200 ms between picks, on the guitars from nylon to distorted,
// each followed by a rest. On one string each pick stops the note before it; across strings
// the picked notes ring on under the next ones, as open strings do.
std::vector<Note> buildFastRunScore()
{
    struct Run
    {
        int program;
        bool acrossStrings;
        int stepMs; // from one pick to the next
        int velocity;
        std::vector<int> notes; // MIDI notes in the order picked
    };
    const Run runs[] = {
        {24, true, 180, 96, {45, 52, 57, 60, 64, 60, 57, 52}},
        {25, false, 120, 104, {55, 57, 59, 60, 62, 60, 59, 57}},
        {26, true, 150, 100, {50, 57, 62, 66, 69, 66, 62, 57}},
        {27, false, 100, 92, {64, 66, 67, 69, 71, 69, 67, 66, 64}},
        {28, false, 200, 100, {40, 43, 45, 47, 50, 52}},
        {29, true, 140, 108, {40, 47, 52, 55, 59, 52, 47, 40}},
        {30, false, 110, 110, {57, 60, 62, 64, 67, 64, 62, 60}},
        {25, true, 200, 88, {48, 52, 55, 60, 64, 55, 52, 48}},
    };
    // Across strings a note rings on for this long after its pick.
    constexpr int kRingOnMs = 450;
    constexpr int kRestMs = 1500;
    std::vector<Note> notes;
    int tick = 500;
    for (const Run& run : runs)
    {
        for (size_t i = 0; i < run.notes.size(); ++i)
        {
            // A string picked again stops its own ringing note.
            int length = run.acrossStrings ? kRingOnMs : run.stepMs;
            for (size_t later = i + 1; later < run.notes.size(); ++later)
                if (run.notes[later] == run.notes[i])
                {
                    length = std::min(length, static_cast<int>(later - i) * run.stepMs);
                    break;
                }
            // Picking dynamics: every other note a little softer.
            const int velocity = run.velocity - (i % 2 == 1 ? 8 : 0);
            notes.push_back({Kind::Fast, run.program, run.notes[i], velocity, tick, tick + length});
            tick += run.stepMs;
        }
        tick += kRestMs;
    }
    return notes;
}

void putVariableLength(std::vector<uint8_t>& out, uint32_t value)
{
    uint8_t buffer[5];
    int count = 0;
    buffer[count++] = static_cast<uint8_t>(value & 0x7f);
    while ((value >>= 7) != 0)
        buffer[count++] = static_cast<uint8_t>(0x80 | (value & 0x7f));
    while (count > 0)
        out.push_back(buffer[--count]);
}

void putBigEndian(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xff));
}

std::vector<uint8_t> midiFile(const std::vector<Note>& notes)
{
    std::vector<Event> events;
    const auto status = [](int kind, int channel) { return static_cast<uint8_t>(kind | channel); };
    std::vector<int> programs;
    for (const auto& n : notes)
        if (std::find(programs.begin(), programs.end(), n.program) == programs.end())
            programs.push_back(n.program);
    std::sort(programs.begin(), programs.end());
    for (int program : programs)
    {
        const int channel = channelFor(program);
        events.push_back({0, 0, {status(0xc0, channel), static_cast<uint8_t>(program)}});
        // No reverb or chorus sends: a dry, direct guitar.
        events.push_back({0, 0, {status(0xb0, channel), 91, 0}});
        events.push_back({0, 0, {status(0xb0, channel), 93, 0}});
    }
    for (const auto& n : notes)
    {
        const int channel = channelFor(n.program);
        events.push_back({n.onTick,
                          2,
                          {status(0x90, channel), static_cast<uint8_t>(n.note),
                           static_cast<uint8_t>(n.velocity)}});
        if (n.releaseCut > 0)
        {
            // The hand kills the string: a SoundFont NRPN (MSB 120, generator 38, the
            // volume envelope's release, two timecents per step around 8192) shortens the
            // release of the channel's voices just before the note ends.
            const uint8_t cc = status(0xb0, channel);
            const int data = 8192 - n.releaseCut / 2;
            for (const auto& [controller, value] :
                 {std::pair{99, 120}, std::pair{98, 38}, std::pair{6, data >> 7},
                  std::pair{38, data & 0x7f}})
                events.push_back(
                    {n.offTick - 1,
                     0,
                     {cc, static_cast<uint8_t>(controller), static_cast<uint8_t>(value)}});
        }
        events.push_back({n.offTick, 1, {status(0x80, channel), static_cast<uint8_t>(n.note), 0}});
    }
    const int end = notes.back().offTick + 1500;
    std::stable_sort(events.begin(), events.end(),
                     [](const Event& a, const Event& b)
                     { return a.tick != b.tick ? a.tick < b.tick : a.order < b.order; });

    std::vector<uint8_t> track;
    putVariableLength(track, 0);
    track.insert(track.end(), {0xff, 0x51, 0x03});
    putBigEndian(track, kMicrosecondsPerQuarter, 3);
    int last = 0;
    for (const auto& e : events)
    {
        putVariableLength(track, static_cast<uint32_t>(e.tick - last));
        track.insert(track.end(), e.bytes.begin(), e.bytes.end());
        last = e.tick;
    }
    // A last, silent controller keeps the renderer running through the final release.
    putVariableLength(track, static_cast<uint32_t>(end - last));
    track.insert(track.end(), {0xb0, 121, 0});
    putVariableLength(track, 0);
    track.insert(track.end(), {0xff, 0x2f, 0x00});

    std::vector<uint8_t> file{'M', 'T', 'h', 'd'};
    putBigEndian(file, 6, 4);
    putBigEndian(file, 0, 2); // format 0
    putBigEndian(file, 1, 2);
    putBigEndian(file, kTicksPerQuarter, 2);
    file.insert(file.end(), {'M', 'T', 'r', 'k'});
    putBigEndian(file, static_cast<uint32_t>(track.size()), 4);
    file.insert(file.end(), track.begin(), track.end());
    return file;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string set = argc == 4 ? argv[1] : "";
    const bool ringOut = set == "--ring-out";
    const bool chords = set == "--chords";
    const bool longChords = set == "--long-chords";
    const bool riff = set == "--riff";
    const bool fastRuns = set == "--fast-runs";
    if (argc != 3 && !ringOut && !chords && !longChords && !riff && !fastRuns)
    {
        std::fprintf(stderr,
                     "usage: %s [--ring-out | --chords | --long-chords | --riff | --fast-runs] "
                     "<midi-file> <score-csv>\n",
                     argv[0]);
        return 2;
    }
    if (argc == 4)
        argv += 1;
    const auto notes = ringOut      ? buildRingOutScore()
                       : chords     ? buildChordScore(2500)
                       : longChords ? buildChordScore(6000)
                       : riff       ? buildRiffScore()
                       : fastRuns   ? buildFastRunScore()
                                    : buildScore();
    const auto midi = midiFile(notes);
    std::ofstream midiOut(argv[1], std::ios::binary);
    midiOut.write(reinterpret_cast<const char*>(midi.data()),
                  static_cast<std::streamsize>(midi.size()));

    std::ofstream score(argv[2]);
    score << "index,kind,program,note,velocity,onset_s,release_s,frequency_hz\n";
    char line[160];
    for (size_t i = 0; i < notes.size(); ++i)
    {
        const auto& n = notes[i];
        std::snprintf(line, sizeof line, "%zu,%s,%d,%d,%d,%.3f,%.3f,%.4f\n", i, kindName(n.kind),
                      n.program, n.note, n.velocity, n.onTick / 1000.0, n.offTick / 1000.0,
                      frequencyOf(n.note));
        score << line;
    }
    if (!midiOut || !score)
    {
        std::fprintf(stderr, "could not write the fixtures\n");
        return 1;
    }
    return 0;
}
