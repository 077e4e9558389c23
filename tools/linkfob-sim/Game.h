#pragma once

#include "tools/linkfob-sim/Random.h"
#include "tools/linkfob-sim/ScoreboardDisplay.h"

namespace tg::sim {

struct GameTiming {
    int periodSeconds = 480;   // four periods of eight minutes
    int breakSeconds = 120;    // between periods 1 and 2, and 3 and 4
    int halftimeSeconds = 180; // between periods 2 and 3
};

// One water polo game on one pool, second by second, looping into the next game.
// The clock stops for goals, fouls, turnovers and time-outs; the shot clock resets
// on goals and changes of possession and goes blank when the game clock has less
// time left than it.
class Game {
public:
    enum class Stage { Pregame, Playing, PeriodEnd, Interval, Final };

    Game(GameTiming timing, Random random);

    void tick(); // one second
    ScoreboardDisplay display() const;

    Stage stage() const { return stage_; }
    int period() const { return period_; }
    int clock() const { return clock_; }

private:
    void startGame();
    void stop(int seconds);
    void playSecond();

    GameTiming timing_;
    Random random_;
    Stage stage_ = Stage::Pregame;
    int period_ = 1;
    int clock_ = 0;
    int shot_ = 30;
    bool running_ = false;
    int hold_ = 0; // seconds until the clock runs again, or until the next stage
    int dark_ = 0;
    int light_ = 0;
};

} // namespace tg::sim
