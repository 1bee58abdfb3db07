#pragma once

#include "EngineScenario.h"

namespace feedback::test
{
// The block in which each state of one held note was first reached; -1 when never.
struct StateTimeline
{
    int listening = -1;
    int armed = -1;
    int blooming = -1;
    int sustaining = -1;
    int decaying = -1;
    int idle = -1; // the return to Idle after Decaying
};

// The states a run went through, in the order of a held note's road, each searched from the
// block of the previous one.
StateTimeline observedTimeline(const ScenarioRun& run);

// Measurements of a run's input, in seconds of run time: the first sample that reaches a
// level and the last one that does.
double firstInputAt(const ScenarioRun& run, double level);
double lastInputAt(const ScenarioRun& run, double level);
// The first moment from `from` at which the input's level (its peak over 10 ms) lies `db`
// under the highest it reached in the second before.
double inputFadedAt(const ScenarioRun& run, double db, double from);

// An interval of run time in which a transition is due.
struct Window
{
    double earliest = 0.0;
    double latest = 0.0;
};

// Whether block b takes a decision due within the window: the machine decides once per
// block, at its end, so the deciding block is the one that holds the due moment (one block
// of slack either way absorbs the rounding of timers to whole samples).
bool decidedWithin(const ScenarioRun& run, int b, const Window& due);

// What the player set.
struct PlayerSettings
{
    float attack = 1.5f;
    float release = 1.2f;
    float gateLinear = 0.01f;
};

// Where the road of a held note puts each transition, from the player's settings, the
// input's measured envelope and the block in which the previous transition was seen:
//  - Listening: once the picked note is above the gate and its pick has settled;
//  - Armed: once its pitch has been stable for 0.22 s, which cannot begin before the note
//    rises above the gate and begins at the latest once the pick has settled;
//  - Blooming: 60 ms after arming;
//  - Sustaining: the attack time after the bloom began;
//  - Decaying: once the note, after the previous transition, has faded and stayed faded
//    for 0.3 s; faded means at least 20 dB under where it was within the second before,
//    and certainly once it is inaudible, 80 dB under;
//  - Idle: once the intensity, falling as exp(-t / release) from its value on entering
//    Decaying, reaches 0.005.
Window listeningDue(const ScenarioRun& run, const PlayerSettings& s);
Window armedDue(const ScenarioRun& run, const PlayerSettings& s);
Window bloomingDue(const ScenarioRun& run, int armedBlock);
Window sustainingDue(const ScenarioRun& run, const PlayerSettings& s, int bloomBlock);
Window decayingDue(const ScenarioRun& run, int previousBlock);
Window idleDue(const ScenarioRun& run, const PlayerSettings& s, int decayBlock);

// The slope of the output's log level over [from, to) in nepers per second: a straight
// line fitted to the log of its mean magnitude over 50 ms stretches.
double outputLogSlope(const ScenarioRun& run, double from, double to);
} // namespace feedback::test
