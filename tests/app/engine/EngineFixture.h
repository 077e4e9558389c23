#pragma once

// An engine with fake clocks, writing into a temporary folder, fed with real
// scoreboard frames.

#include "app/engine/NativeEngine.h"
#include "tests/CTSProtocol/Payloads.h"
#include "tests/app/publication/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

// A long63 frame from source number `source` on `channel`: clock, shot clock, both
// scores and the period.
inline cts::CapturePacket scoreboardPacket(const payloads::Display& display, std::int64_t epochUS, int source = 1,
                                           int channel = 15) {
    cts::Bytes mac = payloads::macFrame(payloads::build(payloads::Kind::long63, display));
    mac[7] = static_cast<std::uint8_t>(source); // least significant byte of the source address
    cts::CapturePacket packet;
    packet.epochUS = epochUS;
    packet.channel = channel;
    packet.mac = mac;
    return packet;
}

// Game clock m:s0 with the given shot clock digit, light 1, dark 3, period 2.
inline payloads::Display showing(char minutes, char secondsTens = '0', char shotOnes = '4') {
    payloads::Display display;
    display.minutesOnes = minutes;
    display.secondsTens = secondsTens;
    display.shotOnes = shotOnes;
    return display;
}

struct EngineTest : ::testing::Test {
    double t = 100;  // engine clock
    double p = 10;   // publication clock
    std::int64_t wall = 1'700'000'000'000'000;
    std::int64_t epoch = 1'700'000'000'000'000; // capture time of the next packet
    TempDirectory dir;
    tg::NativeEngine engine{[this] { return t; }, [this] { return p; }};
    const std::string firstKey = "15|1234|08:07:06:05:04:03:02:01";

    EngineTest() { engine.wallNowUS = [this] { return wall; }; }

    std::string path(const std::string& key) const { return dir / (key + ".txt"); }
    std::string text(const std::string& key) const { return readFile(path(key)); }

    tg::OutputOptions options(double delayMS = 0, const std::string& policy = "blank") const {
        tg::OutputOptions options;
        for (auto& [key, file] : options.paths) file = path(key);
        options.videoSyncDelayMS = delayMS;
        options.policy = policy;
        options.jsonPath = dir / "recording.json";
        return options;
    }

    // Ingests a frame captured now (at `t`), as a replay would.
    void feed(const payloads::Display& display, int source = 1) {
        engine.ingest(scoreboardPacket(display, epoch, source), t);
        epoch += 1000;
    }

    // Configured, fed with one frame of source 1, selected and writing; a JSON document
    // recording has its first events on disk.
    void startWritingWith(const tg::OutputOptions& chosen, const payloads::Display& display = showing('5')) {
        engine.first().configure(chosen);
        feed(display);
        engine.first().select(firstKey);
        engine.first().startWriting();
        if (engine.first().recording) engine.first().recording->flush();
    }
};
