/*
 * Carries out the commands sent to the service. Dispatch checks the text, finds the output a
 * command is meant for and hands over to run, which picks the action by name and signals refusal
 * by throwing. Dispatch turns such a failure into an alert of the addressed output or into the
 * engine's general error, then emits state either way. Settings changes are merged onto the
 * present options, so a command needs to carry just the keys it changes.
 */
#include "app/service/NativeService.h"

#include "CTSProtocol/PoloError.h"
#include "app/service/JsonFields.h"

#include <cmath>
#include <new>
#include <set>

namespace tg {

namespace {

using cts::PoloError;

constexpr auto text = &JsonFields::text;
constexpr auto number = &JsonFields::number;
constexpr auto boolean = &JsonFields::boolean;

// Both ends are included: 0.25 and 100 pass, 0.2 does not. Keeping zero out matters beyond the
// user interface, because pollReplay divides by the speed.
bool supportedSpeed(double speed) { return std::isfinite(speed) && speed >= 0.25 && speed <= 100; }

// A value that is not UTF-8 could be kept in the settings document, and every later save
// of it would fail; the JSON writer is the judge of what it can write.
bool writableText(const nlohmann::json& command) {
    // Just type_error is answered with false; running out of memory while building the text passes
    // through to the handler in dispatch.
    try {
        (void)command.dump();
        return true;
    } catch (const nlohmann::json::type_error&) {
        return false;
    }
}

} // namespace

// Works on its own copy and changes an option when its key yields a value, so {"stale_seconds": 5}
// leaves the paths and the policy as they were. Ranges are not checked here.
OutputOptions NativeService::withOptions(OutputOptions options, const nlohmann::json& keys) {
    if (auto paths = JsonFields::stringMap(keys, "paths")) options.paths = std::move(*paths);
    if (auto value = number(keys, "stale_seconds")) options.staleSeconds = *value;
    if (auto value = number(keys, "video_sync_delay_ms")) options.videoSyncDelayMS = *value;
    if (auto value = text(keys, "policy")) options.policy = *value;
    if (auto value = boolean(keys, "text_enabled")) options.textEnabled = *value;
    if (auto value = boolean(keys, "json_enabled")) options.jsonEnabled = *value;
    // A format name that ctsDataFormat does not know leaves the present format in place without an
    // error.
    if (auto value = text(keys, "json_format"))
        if (auto format = cts::ctsDataFormat(*value)) options.jsonFormat = *format;
    if (auto value = text(keys, "json_path")) options.jsonPath = *value;
    if (auto value = boolean(keys, "game_log_enabled")) options.gameLogEnabled = *value;
    return options;
}

// Decides where a failure is shown. An action listed here reports to the output it addresses; for
// the others dispatch uses the engine's error.
bool NativeService::outputScoped(const std::string& action) {
    static const std::set<std::string> scoped{"select",        "home_team",    "configure",         "write",
                                              "stop_writing",  "video_sync_delay", "obs_configure", "obs_password",
                                              "obs_create_inputs", "overlay_configure"};
    return scoped.contains(action);
}

void NativeService::dispatch(const nlohmann::json& command) {
    const std::optional<std::string> action = text(command, "action");
    // The output the command is for: its failures are its alert, named.
    PoolOutput* output = nullptr;
    const auto report = [&](const std::string& problem) {
        if (output) output->alert(problem);
        else engine_.error = problem;
    };
    try {
        if (!action) throw PoloError("Invalid companion command.");
        if (!writableText(command)) throw PoloError("This command holds text that is not valid UTF-8; nothing was changed.");
        // Should addressed() itself throw, output is still null and the failure goes to the
        // engine's error. The text check stands before it so that a refused command has touched
        // nothing.
        if (outputScoped(*action)) output = &addressed(command);
        run(*action, command, output ? *output : engine_.first());
    } catch (const std::bad_alloc&) {
        report("There was not enough memory to finish that command.");
    } catch (const std::exception& e) {
        // Steps that already ran stay done; the failure is only reported.
        report(e.what());
    }
    // The action is named as completed even when it failed, so the error or alert in the same
    // state tells the two cases apart.
    emit(false, action ? &*action : nullptr);
}

// Runs on the queue by way of dispatch. For an action that is not output-scoped, the output passed
// in is merely the first one.
void NativeService::run(const std::string& action, const nlohmann::json& command, PoolOutput& output) {
    if (action == "ports") {
        scanPorts();
    } else if (action == "bluetooth_scan") {
        bluetoothScan();
    } else if (action == "bluetooth_connect") {
        connectBluetooth(command);
    } else if (action == "connect") {
        connect(command);
    } else if (action == "load_replay" || action == "replay") {
        replayCommand(command, action == "replay");
    } else if (action == "seek") {
        auto seconds = number(command, "seconds");
        if (mode_ != "replay" || !seconds) throw PoloError("Seeking is only available for saved captures.");
        // Passing running_ keeps a playing replay playing and a paused one paused at the new
        // place.
        seek(*seconds, running_);
    } else if (action == "pause") {
        if (mode_ != "replay") throw PoloError("No replay is active.");
        // position() is evaluated before seek runs, so the pause lands where playback has got to
        // and not at the last stored position.
        seek(position(), false);
        message_ = "Replay paused. Writing is off.";
    } else if (action == "resume") {
        if (mode_ != "replay") throw PoloError("No replay is loaded.");
        const double speed = number(command, "speed").value_or(speed_);
        if (!supportedSpeed(speed)) throw PoloError("Choose a supported replay speed.");
        // position() equals the stored position while paused, and is where a
        // replay that is still playing has got to (at the old speed).
        const double from = position();
        // Assigned after position() was read. Four seconds after an anchor at 10 s, speed 2 gives
        // 18 s; switching to speed 4 first would give 26 s and skip ahead.
        speed_ = speed;
        seek(from, true);
    } else if (action == "stop") {
        // A loaded replay goes to prepareReplay, because stopSource would leave replay mode for
        // idle.
        if (mode_ == "replay" && replay_) {
            prepareReplay();
        } else {
            stopSource();
            message_ = "Stopped. Captures have been preserved.";
        }
    } else if (action == "select") {
        auto id = text(command, "id");
        if (!id) throw PoloError("Choose a clock.");
        output.select(*id);
        // The selected scoreboards decide the receiver's channel, so a new choice may lock it,
        // move it or set it searching again.
        lockBluetoothChannel();
        selectionRestored_ = false;
        save();
    } else if (action == "home_team") {
        output.setHome(text(command, "home_team"));
        save();
    } else if (action == "configure" || action == "write") {
        configure(command, action == "write", output);
    } else if (action == "video_sync_delay") {
        // The one output setting that may change on air; the files are not blanked.
        const auto delay = number(command, "video_sync_delay_ms");
        if (!delay) throw PoloError("Type the video sync delay in milliseconds.");
        output.changeDelay(*delay);
        save();
        message_ = output.named("Video sync delay set to " + std::to_string(std::llround(*delay)) + " ms.");
    } else if (action == "appearance") {
        // The window's style, kept with the other settings; the window applies it.
        auto appearance = text(command, "appearance");
        if (!appearance || (*appearance != "light" && *appearance != "dark" && *appearance != "system"))
            throw PoloError("Choose Light, Dark or System.");
        settings_["appearance"] = *appearance;
        save();
    } else if (action == "stop_writing") {
        output.stopWriting();
        // Nor does it come back by itself after a dropout.
        if (reconnect_) reconnect_->writing.erase(output.id);
        if (resume_) resume_->writing.erase(output.id);
        message_ = output.named("Writing stopped. Values are previewed only.");
    } else if (action == "reconnect_settings") {
        applyReconnectSettings(command);
        // Clears just the complaint that accepted reconnect settings have answered; an unrelated
        // error stays visible.
        if (engine_.error == reconnectTimeRefused) engine_.error.clear();
        if (auto value = boolean(command, "auto_reconnect")) settings_["auto_reconnect"] = *value;
        if (auto value = number(command, "reconnect_give_up_seconds")) settings_["reconnect_give_up_seconds"] = *value;
        save();
    } else if (action == "quit") {
        stopSource();
        if (timer_) timer_->cancel();
        // The three helpers are asked in this order and the first to return true ends the search.
        // The throw is reached when none of them took the action.
        timer_.reset();
    } else if (!obsCommand(action, command, output) && !overlayCommand(action, command, output) &&
               !outputsCommand(action, command)) {
        throw PoloError("Unknown companion command.");
    }
}

// Merges the command into the output's options and saves them; with write set it also checks for
// shared files and starts writing.
void NativeService::configure(const nlohmann::json& command, bool write, PoolOutput& output) {
    if (write) {
        if (mode_ == "live" && !running_) throw PoloError("Connect the receiver again before writing files.");
        // Writing stops before the checks, so a command refused further down leaves this output
        // stopped.
        if (output.writing) output.stopWriting();
    }
    OutputOptions options = withOptions(output.options, command);
    if (write) {
        // Two outputs writing one file would overwrite each other's values.
        OutputOptions validated = options;
        // Validation runs on a copy, which serves the comparison below, while output.configure
        // receives the merged options.
        validated.validate();
        std::set<std::string> files;
        if (validated.textEnabled)
            for (const auto& [key, path] : validated.paths) files.insert(path);
        if (validated.jsonEnabled) files.insert(validated.jsonPath);
        for (const auto& other : engine_.outputs()) {
            // An output that is not writing claims no files, and one that is claims those of its
            // enabled formats. If A writes home.txt as text, B is refused that path for text and
            // for JSON alike.
            if (other.get() == &output || !other->writing) continue;
            std::vector<std::string> used;
            if (other->options.textEnabled)
                for (const auto& [key, path] : other->options.paths) used.push_back(path);
            if (other->options.jsonEnabled) used.push_back(other->options.jsonPath);
            for (const auto& path : used)
                if (files.contains(path)) throw PoloError(other->name + " already writes " + path + ". Choose other files.");
        }
    }
    output.configure(options);
    if (auto capture = text(command, "capture_path")) settings_["capture_path"] = *capture;
    save();
    if (write) {
        // Started after the save, so a settings file that cannot be written stops the command
        // before any output file is touched.
        output.startWriting();
        // An older line such as "Replay positioned. Writing is off" must not stand beside writing.
        message_ = output.named("Writing outputs. Complete files are replaced atomically when values change.");
    } else {
        message_ = output.named("Output settings saved.");
    }
}

// Loading and playing share this path. The speed falls back to 1 here, whereas resume falls back
// to the speed already in use.
void NativeService::replayCommand(const nlohmann::json& command, bool play) {
    auto path = text(command, "path");
    if (!path) throw PoloError("Choose a saved capture.");
    const double speed = number(command, "speed").value_or(1.0);
    if (!supportedSpeed(speed)) throw PoloError("Choose a supported replay speed.");
    // Playing the capture that is already loaded skips the load and starts again from zero; a
    // plain load reads the file anew even when the path is the same.
    const bool loaded = mode_ == "replay" && capturePath_ == *path && replay_;
    if (!play || !loaded) loadReplay(*path, speed);
    if (play) {
        speed_ = speed;
        seek(0, true);
    }
}

} // namespace tg
