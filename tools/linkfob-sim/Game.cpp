/*
 * Advances a simulated game one second per tick() and turns its state into what a scoreboard would
 * show. tick() acts on stage_: hold_ counts down pregame, stoppages, period end and final, while
 * clock_ counts down play and intervals. playSecond() draws the random events that stop the clock
 * or renew the shot clock.
 */
#include "tools/linkfob-sim/Game.h"

namespace tg::sim {

namespace {
constexpr int shotSeconds = 30;
constexpr int pregameSeconds = 20;
constexpr int periodEndSeconds = 4; // 0:00 stays up before the break countdown
constexpr int postgameSeconds = 60;
constexpr int swimOffSeconds = 5;
} // namespace

Game::Game(GameTiming timing, Random random) : timing_(timing), random_(random) { startGame(); }

// random_ is not reseeded here, so the next game goes on with the same random sequence.
void Game::startGame() {
    stage_ = Stage::Pregame;
    period_ = 1;
    clock_ = timing_.periodSeconds;
    shot_ = shotSeconds;
    running_ = false;
    hold_ = pregameSeconds;
    dark_ = light_ = 0;
}

// stop(5) takes five ticks: the fifth sets running_, and the sixth plays a second again.
void Game::stop(int seconds) {
    running_ = false;
    hold_ = seconds;
}

void Game::tick() {
    switch (stage_) {
    case Stage::Pregame:
        if (--hold_ <= 0) {
            stage_ = Stage::Playing;
            running_ = true;
        }
        return;
    case Stage::Playing:
        if (running_) {
            playSecond();
        } else if (--hold_ <= 0) {
            running_ = true;
        }
        return;
    case Stage::PeriodEnd:
        if (--hold_ > 0) return;
        if (period_ == 4) {
            stage_ = Stage::Final;
            hold_ = postgameSeconds;
        } else {
            stage_ = Stage::Interval;
            // clock_ now holds the countdown to the next period, which display() shows. period_
            // still names the one just played, so 2 means halftime.
            clock_ = period_ == 2 ? timing_.halftimeSeconds : timing_.breakSeconds;
        }
        return;
    case Stage::Interval:
        if (--clock_ > 0) return;
        ++period_;
        stage_ = Stage::Playing;
        clock_ = timing_.periodSeconds;
        shot_ = shotSeconds;
        stop(swimOffSeconds);
        return;
    case Stage::Final:
        if (--hold_ <= 0) startGame();
        return;
    }
}

void Game::playSecond() {
    --clock_;
    --shot_;
    // Tested before the shot clock, so when both reach zero together the period ends and no
    // violation follows.
    if (clock_ <= 0) {
        clock_ = 0;
        stage_ = Stage::PeriodEnd;
        hold_ = periodEndSeconds;
        return;
    }
    if (shot_ <= 0) { // shot clock violation: the ball changes hands
        shot_ = shotSeconds;
        stop(static_cast<int>(random_.between(2, 4)));
        return;
    }
    // Each chance is drawn only when those before it failed: a foul comes in 0.99 x 0.9975 / 9,
    // about 11%, of the seconds that get here.
    if (random_.chance(1.0 / 100)) { // goal: restart from the centre
        (random_.chance(0.5) ? dark_ : light_) += 1;
        shot_ = shotSeconds;
        stop(static_cast<int>(random_.between(8, 18)));
    } else if (random_.chance(1.0 / 400)) { // time-out
        stop(60);
    } else if (random_.chance(1.0 / 9)) { // foul: the clocks stop for the free throw
        stop(static_cast<int>(random_.between(1, 3)));
    } else if (random_.chance(1.0 / 20)) { // steal or rebound: new possession, clock keeps running
        shot_ = shotSeconds;
    }
}

// With 20 seconds on the game clock, a shot clock of 25 is left unset and one of 20 is shown.
ScoreboardDisplay Game::display() const {
    ScoreboardDisplay d;
    d.dark = dark_;
    d.light = light_;
    d.period = period_;
    d.clockSeconds = clock_;
    switch (stage_) {
    case Stage::Pregame:
    case Stage::Playing:
        // The shot clock is switched off once the game clock has less time left.
        if (shot_ <= clock_) d.shotSeconds = shot_;
        break;
    case Stage::PeriodEnd:
    case Stage::Final:
        d.clockSeconds = 0;
        break;
    case Stage::Interval:
        d.phase = period_ == 2 ? GamePhase::Halftime : GamePhase::Break;
        break;
    }
    return d;
}

} // namespace tg::sim
