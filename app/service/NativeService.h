#pragma once

#include "CTSProtocol/ReceiverIdentity.h"
#include "app/replay/NativeReplay.h"
#include "app/capture/SerialCapturePipeline.h"
#include "app/capture/TimedSerialRecord.h"
#include "app/engine/NativeEngine.h"
#include "app/publication/ObsOutput.h"
#include "app/service/ServiceEndpoint.h"
#include "app/publication/OverlayOutput.h"
#include "app/transports/BleCentral.h"
#include "app/transports/BluetoothEvent.h"
#include "app/transports/BluetoothTransport.h"
#include "app/transports/ReceiverPorts.h"
#include "app/transports/USBSerial.h"
#include "app/transports/WorkQueue.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tg {

// The service's clocks: monotonic seconds for ages, delays and cadences, and the
// wall clock in whole microseconds since 1970 for host read times and names.
struct Clocks {
    std::function<double()> monotonic;
    std::function<std::int64_t()> wallUS;

    static Clocks real();
};

// The one object between the window and everything that touches receivers, files
// and the engine. All of its state lives on its serial work queue: commands come
// in through `send`, state goes out through the sink given to `start`, and a 20 ms
// timer reads the USB receiver, plays a replay and publishes. Owned by a
// shared_ptr; queued jobs, timers and Bluetooth callbacks hold it weakly.
//
// The implementation is split over files by concern: core (timer, emission,
// records, ending a source), settings, commands, USB sessions, replay control and
// Bluetooth sessions.
class NativeService final : public ServiceEndpoint, public std::enable_shared_from_this<NativeService> {
public:
    using PortMap = PortEntry;
    using PortsProvider = std::function<std::vector<PortMap>()>;
    using BluetoothEvents = std::function<void(const BluetoothEvent&)>;
    using BluetoothFactory = std::function<std::shared_ptr<BluetoothTransport>(WorkQueue& queue, BluetoothEvents events)>;
    // Makes the OBS push of one output; called on the queue for every output, when the
    // service starts and when an output is added.
    using ObsFactory = std::function<std::shared_ptr<ObsOutput>(WorkQueue& queue)>;
    // Makes the browser overlay's web server; called once, on the queue, when the service starts.
    using OverlayFactory = std::function<std::shared_ptr<OverlayOutput>(WorkQueue& queue)>;

    struct Setup {
        // Both absent: the user's settings file, migrated once from the legacy one.
        // A named settings file gets no migration unless a legacy file is named too.
        std::optional<std::string> settingsPath;
        std::optional<std::string> legacySettingsPath;
        PortsProvider portsProvider;       // default: usbPorts
        // Default: a NativeBluetooth on the service queue over `bleCentral`; with
        // neither, Bluetooth is reported unavailable on this computer.
        BluetoothFactory bluetoothFactory;
        BleCentral::Factory bleCentral;
        Clocks clocks = Clocks::real();
        std::optional<std::filesystem::path> home; // where "Documents/Kestrin Captures" lives; default the user's
        ObsFactory obs;                            // without it there is no OBS push
        OverlayFactory overlay;                    // without it there is no browser overlay
    };

    // Does no input or output; `start` loads the settings and starts the timer.
    static std::shared_ptr<NativeService> make(std::shared_ptr<WorkQueue> queue, Setup setup);
    static std::shared_ptr<NativeService> make(std::shared_ptr<WorkQueue> queue);
    ~NativeService() override;
    NativeService(const NativeService&) = delete;
    NativeService& operator=(const NativeService&) = delete;

    void start(Sink sink) override;
    void send(nlohmann::json command) override;
    // Waits on the queue: stops the source, cancels the timer and drops the sink.
    // Must not be called from the queue itself.
    void shutdown() override;

    // Plain accessors for use on the queue.
    NativeEngine& engine() { return engine_; }
    const NativeEngine& engine() const { return engine_; }
    void setPorts(std::vector<PortMap> ports);
    const nlohmann::json& settings() const { return settings_; }

    static std::vector<PortMap> usbPorts();
    // The settings file: $XDG_CONFIG_HOME (else `home`/.config)/Kestrin/settings.json.
    // With `home` given, the file under `home`/.config, whatever the environment says.
    static std::string preferencesPath(const std::optional<std::filesystem::path>& home = std::nullopt);
    // The previous application's file, beside it under Ostrel/.
    static std::string previousPreferencesPath(const std::optional<std::filesystem::path>& home = std::nullopt);

private:
    NativeService(std::shared_ptr<WorkQueue> queue, Setup setup);
    void installEngineClock();
    double now() const { return clocks_.monotonic(); }

    // Core.
    double position() const;
    void poll();
    // Beside the keys of the engine and the service, every state carries "on_air":
    // while writing, a map of the five field keys to the text the outputs hold now
    // (the engine's last publication, "" where it blanked them), which trails
    // "values" by the video-sync delay; an empty map while not writing. "reconnecting" is
    // true while a lost receiver is looked for, and "receiver_back" says when it came
    // back ("Receiver back after 4.2 s; writing resumed"), "" before and after a stop.
    // The first state's "settings" carry "auto_reconnect" and "reconnect_give_up_seconds".
    void emit(bool initial, const std::string* completedAction);
    void scanPorts();
    void accept(std::vector<TimedSerialRecord> records);
    void acceptIdentity(const cts::ReceiverIdentity& identity);
    const PortMap* activePortEntry() const;
    void closeLive();
    void stopSource();
    // `receiverGone`: the receiver itself went away (unplugged, link dropped), rather than
    // the capture failing; only then is it looked for again.
    void inputLost(const std::string& reason, bool receiverGone = false);
    void lockBluetoothChannel();
    // While writing: publishes a changed output or queues it, and sets the timer
    // for the next held-back one.
    void publishChanges();
    void scheduleDue();
    void pollUSB(double now);
    void pollBluetooth(double now);
    void pollReplay();

    // Reconnecting a lost receiver and resuming writing.
    struct Reconnect;
    void startReconnect(Reconnect lost);
    static constexpr const char* reconnectTimeRefused = "Choose a reconnect time between 1 and 120 minutes.";
    // Applies "auto_reconnect" and "reconnect_give_up_seconds" from `keys`; a bad time
    // throws before anything changes, or is ignored while `loading` the settings file.
    void applyReconnectSettings(const nlohmann::json& keys, bool loading = false);
    void pollReconnect(double now);
    void lookForUSBReceiver(double now);
    void tryBluetoothReceiver(double now);
    void bluetoothAttemptFailed(double now);
    // The lost receiver is back with a new live session: wait for the first fresh value.
    void reconnected(double now);
    // Ends the reconnect: `why` goes to the error text, the lost session's message stays.
    void stopReconnecting(const std::string& why);
    // After records were handled: the first fresh value after a reconnect ends the
    // dropout and resumes writing.
    void resumeIfFresh();

    // Settings.
    void loadSettings();
    void save();

    // An output's own keys as the settings file keeps them: the eight option keys,
    // home_team, selected, game_log_enabled, the OBS keys (obs_enabled, obs_url,
    // obs_inputs and the two goal cues) and team_names.
    nlohmann::json outputKeys(const PoolOutput& output) const;
    // Options, home team and selection of `output` from `keys` (the top level for the
    // first output, its entry in "outputs" for another); throws on bad options.
    void restoreOutput(PoolOutput& output, const nlohmann::json& keys);

    // Commands.
    // The option keys of "configure", "write" and the settings file over `options`.
    static OutputOptions withOptions(OutputOptions options, const nlohmann::json& keys);
    // Commands that act on one output, named by "output" (else the first).
    static bool outputScoped(const std::string& action);
    void dispatch(const nlohmann::json& command);
    void run(const std::string& action, const nlohmann::json& command, PoolOutput& output);
    void configure(const nlohmann::json& command, bool write, PoolOutput& output);

    // Outputs.
    // The output a command names with "output"; throws when there is no such output.
    PoolOutput& addressed(const nlohmann::json& command);
    bool outputsCommand(const std::string& action, const nlohmann::json& command);
    // Default options for a new output: its files in a folder of its own, named after it.
    OutputOptions newOutputOptions(const std::string& name, const std::string& id) const;
    // A name typed for an output, trimmed; throws unless it has 1 to 40 characters and
    // no other output than `except` has it.
    std::string outputName(const std::string& typed, const PoolOutput* except) const;
    // Every output's entry of the state: the engine's part in `engineOutputs` plus on_air,
    // OBS, overlay address and settings.
    nlohmann::json outputEntries(nlohmann::json engineOutputs) const;
    // Candidate rows with the operator's board names.
    void nameCandidates(nlohmann::json& rows) const;
    void replayCommand(const nlohmann::json& command, bool play);

    // USB sessions.
    void connect(const nlohmann::json& command);
    // The validated path the operator named (taken or not), else a fresh automatic one.
    std::string captureDestination(const nlohmann::json& command);

    // Replay control.
    void loadReplay(const std::string& path, double speed);
    // These two need a loaded capture.
    void prepareReplay();
    // Replay mode at `position`, stopped, with the engine cleared and the capture's clocks listed.
    void resetReplay(double position);
    void seek(double position, bool playing);

    // What the service keeps per output beside the engine's part: its OBS push and
    // what its overlay routes last showed.
    struct OutputLink {
        std::shared_ptr<ObsOutput> obs;
        ObsSettings obsSettings;
        std::map<std::string, std::string> teamNames; // "dark"/"light" → the name typed
        nlohmann::json overlayOutput;                 // values, freshness and home team last published; null before
        std::optional<std::int64_t> overlayPublishedUS;
        bool overlayWriting = false;                  // what the last document said
    };
    OutputLink& link(const PoolOutput& output) { return links_[output.id]; }

    // OBS push.
    void startObs();
    // Makes the push of an output that has none.
    void startObs(PoolOutput& output);
    void applyObs(PoolOutput& output);
    bool obsCommand(const std::string& action, const nlohmann::json& command, PoolOutput& output);

    // Game log: each output's events go to its OBS push as cues and to its feed.
    void hookEvents(PoolOutput& output);
    void gameEvent(const std::string& id, const nlohmann::json& event);
    // Gives the server the output's session events so far, replacing what it had.
    void serveEvents(const PoolOutput& output);
    // "events" (the latest of the session) and "period_scores" of an output's state entry.
    void eventEntries(const PoolOutput& output, nlohmann::json& entry) const;

    // Browser overlay.
    void startOverlay();
    // Applies `overlaySettings_` to the server; "" or the operator's sentence for a failure.
    std::string applyOverlay();
    // Tells the server which outputs it serves, in order.
    void overlayRoutes();
    // Points the output's publications at its routes, while the server serves.
    void hookOverlay(PoolOutput& output);
    // The server's settings with `output`'s team names.
    OverlaySettings overlayFor(const PoolOutput& output) const;
    bool overlayCommand(const std::string& action, const nlohmann::json& command, PoolOutput& output);
    void overlayPublished(const std::string& id, const nlohmann::json& output);
    // Hands the server a new document for every output whose publication or writing
    // changed, or for all with `force`.
    void refreshOverlay(bool force = false);
    void refreshOverlay(PoolOutput& output, bool force);

    // Bluetooth sessions.
    BluetoothTransport& ensureBluetooth();
    void bluetoothScan();
    void connectBluetooth(const nlohmann::json& command);
    void bluetoothEvent(const BluetoothEvent& event);
    // Opens the capture pipeline of a new live session; the caller has stopped the source.
    // A name the operator chose that is taken is numbered on; an automatic one must be free.
    void openLive(const std::string& destination, bool named);
    // The session is up: mode, counters, capture path and the silence clock.
    void enterLive();

    std::shared_ptr<WorkQueue> queue_;
    Clocks clocks_;
    NativeEngine engine_;
    std::shared_ptr<WorkQueue::Cancellable> timer_;
    Sink sink_;
    std::string settingsPath_;
    std::optional<std::string> legacySettingsPath_;
    nlohmann::json settings_ = nlohmann::json::object();
    PortsProvider portsProvider_;
    std::vector<PortMap> ports_;
    std::string mode_ = "idle";
    bool running_ = false;
    std::string message_ = "Connect Linkfob or open a saved capture.";
    std::string radio_ = "Not connected";
    std::string capturePath_;
    std::int64_t packets_ = 0;
    std::unique_ptr<USBSerial> serial_;
    BluetoothFactory bluetoothFactory_;
    std::shared_ptr<BluetoothTransport> bluetooth_;
    BluetoothEvent::ReceiverList bluetoothReceivers_;
    std::string bluetoothStatus_ = "Find Linkfob to use Bluetooth.";
    bool bluetoothRequested_ = false;
    bool bluetoothInUse_ = false;
    bool bluetoothReady_ = false;
    std::string bluetoothName_;
    std::optional<std::uint8_t> bluetoothChannel_; // the channel command last sent
    std::unique_ptr<SerialCapturePipeline> live_;
    std::optional<std::string> activePort_;
    std::optional<cts::ReceiverIdentity> receiverIdentity_;
    std::optional<double> lastSerial_;
    std::optional<double> lastRadioPacket_;
    std::unique_ptr<const NativeReplay> replay_;
    double replayPosition_ = 0;
    double replayAnchor_ = 0;
    double replayOrigin_ = 0;
    double speed_ = 1.0;
    std::size_t replayIndex_ = 0;
    bool selectionRestored_ = false;

    // The receiver of a lost session, while it is being looked for.
    struct Reconnect {
        bool bluetooth = false;
        std::string port;                      // USB: the device path it was on
        std::optional<std::string> receiverID; // USB: its normalised serial number, when it has one
        std::string bluetoothID;
        std::set<std::string> writing; // the outputs writing at the loss
        double lostAt = 0;
        double nextAttempt = 0;
        double backoff = 0;      // Bluetooth: the wait after a failed attempt, doubling
        bool attempting = false; // Bluetooth: a connect is under way
    };
    // From the reconnect until the first fresh value.
    struct Resume {
        double lostAt = 0;
        double backAt = 0;
        std::set<std::string> writing; // the outputs still to resume
    };
    bool autoReconnect_ = true;
    double reconnectGiveUpSeconds_ = 600;
    std::optional<Reconnect> reconnect_;
    std::optional<Resume> resume_;
    std::string receiverBack_;  // what the window says about the return, until the next loss or stop
    std::string captureBase_;   // the capture name the session began with; reconnects number on it
    std::string bluetoothID_;   // the receiver of the Bluetooth session
    double lastEmit_ = 0;
    std::shared_ptr<WorkQueue::Cancellable> dueJob_; // publishes the oldest held-back output when it falls due
    double dueAt_ = 0;
    double lastPorts_ = 0;
    std::filesystem::path home_;
    ObsFactory obsFactory_;
    std::map<std::string, OutputLink> links_; // by output id
    OverlayFactory overlayFactory_;
    std::shared_ptr<OverlayOutput> overlay_;
    OverlaySettings overlaySettings_;           // one server; its team names are unused: they are per output
    std::vector<OverlayOutput::Route> overlayRoutes_; // what the server was last told
    std::string overlayProblem_;                // why the server last failed to listen

    // The emitted dictionary is kept between emissions and updated in place, so
    // an emission copies only what changed; the lists are copied in only when
    // they were replaced.
    nlohmann::json state_ = nlohmann::json::object();
    bool portsChanged_ = true;
    bool receiversChanged_ = true;
};

} // namespace tg
