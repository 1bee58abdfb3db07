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

// Controls the predictions need, in the units of the parameters.
struct MachineControls
{
    float sensitivity = 0.6f;
    float attack = 1.5f;
    float release = 1.2f;
    float gateLinear = 0.01f;
};

// Where the state machine's rules put each transition, given the analysis the machine
// received in every block and the block in which the previous transition was observed
// (an empty block holds no audio and changes nothing):
//  - Listening: the first block whose level is above the gate and steadiness above 0.1;
//  - Armed: the first block after Listening began in which the stable-pitch timer (reset by
//    an onset, a sudden drop, a level under the gate or a pitch unusable at clarity 0.5)
//    reaches 0.22 s;
//  - Blooming: 0.06 s of blocks after the arming block;
//  - Sustaining: the attack time of blocks after the bloom block;
//  - Decaying: 0.3 s of consecutive blocks below the decay threshold after Sustaining began;
//  - Idle: the block in which the intensity, multiplied per block by the release factor
//    from its value on entering Decaying, reaches 0.005.
int predictListening(const ScenarioRun& run, const MachineControls& c);
int predictArmed(const ScenarioRun& run, const MachineControls& c, int listeningBlock);
int predictBlooming(const ScenarioRun& run, int armedBlock);
int predictSustaining(const ScenarioRun& run, const MachineControls& c, int bloomBlock);
int predictDecaying(const ScenarioRun& run, const MachineControls& c, int sustainBlock);
int predictIdle(const ScenarioRun& run, const MachineControls& c, int decayBlock);

// The level under which the machine counts a note as faded, for a note peak.
double decayThreshold(double sensitivity, double notePeak);
// Per block, the largest input level since the last pick attack, as the machine tracks it
// (it follows the level while Idle).
std::vector<double> notePeaks(const ScenarioRun& run);
} // namespace feedback::test
