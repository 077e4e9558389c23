/*
 * Keeps the main thread's picture of the service's state and turns the operator's choices into
 * JSON commands. States arrive on the service's queue, are posted to the main thread and pass
 * through receive() and apply(), which copy them key by key into members; setters change such
 * members locally and commands carry them back. One output is open at a time: an empty openOutput_
 * means the first, otherwise the keys of that output's entry are laid over the top level. assign()
 * announces a changed member, and CompanionModelBatch folds the announcements made during its life
 * into one changed().
 */
#include "app/ui/model/CompanionModel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace tg {

namespace {

// Stands in when no choosers were handed over: every request is cancelled.
class NoDialogs final : public FileDialogs {
public:
    std::optional<QString> openFile(const FileRequest&) override { return std::nullopt; }
    std::optional<QString> saveFile(const FileRequest&) override { return std::nullopt; }
    std::optional<QString> openFolder(const FileRequest&) override { return std::nullopt; }
    void reveal(const QString&) override {}
};

const QString pcapFilter = QStringLiteral("Scoreboard captures (*.pcap)");

StringMap stringMap(const std::map<std::string, std::string>& map) {
    StringMap result;
    for (const auto& [key, value] : map) result.insert(QString::fromStdString(key), QString::fromStdString(value));
    return result;
}

nlohmann::json jsonObject(const StringMap& map) {
    auto object = nlohmann::json::object();
    for (auto it = map.begin(); it != map.end(); ++it) object[it.key().toStdString()] = it.value().toStdString();
    return object;
}

std::string text(const QString& string) { return string.toStdString(); }

// Entries of a list under `key` that have string `idKey` and "label"; others are skipped.
QList<ReceiverPort> receiverList(const nlohmann::json& state, const char* key, const char* idKey) {
    QList<ReceiverPort> list;
    const auto it = state.find(key);
    if (it == state.end() || !it->is_array()) return list;
    for (const auto& entry : *it) {
        auto id = jsonString(entry, idKey);
        auto label = jsonString(entry, "label");
        if (id && label) list.append({std::move(*id), std::move(*label)});
    }
    return list;
}

QList<ClockCandidate> candidateList(const nlohmann::json& state) {
    QList<ClockCandidate> list;
    const auto it = state.find("candidates");
    if (it == state.end() || !it->is_array()) return list;
    // A malformed row is skipped by itself; the rows after it are still read.
    for (const auto& row : *it)
        if (auto candidate = ClockCandidate::fromJSON(row)) list.append(std::move(*candidate));
    return list;
}

// The keys a further output's entry has in place of the top level's.
const char* const outputKeys[] = {"values", "freshness", "phase", "on_air", "selected", "selection_required",
                                  "writing", "home_team", "team_roles", "error", "shot_clock_changes",
                                  "obs_status", "obs_connected", "overlay_url", "events", "period_scores",
                                  "output_warning"};

QList<OutputSummary> outputList(const nlohmann::json& state) {
    QList<OutputSummary> list;
    if (const auto it = state.find("outputs"); it != state.end() && it->is_array()) {
        for (const auto& entry : *it) {
            auto id = jsonString(entry, "id");
            // Commands address an output by its id, so an entry without one is left out. A missing
            // name falls back to the id.
            if (!id || id->isEmpty()) continue;
            OutputSummary output;
            output.id = std::move(*id);
            output.name = jsonString(entry, "name").value_or(output.id);
            output.values = jsonStringMap(entry, "values").value_or(StringMap());
            output.freshness = jsonStringMap(entry, "freshness").value_or(StringMap());
            output.onAir = jsonStringMap(entry, "on_air").value_or(StringMap());
            output.selected = jsonString(entry, "selected").value_or(QString());
            output.error = jsonString(entry, "error").value_or(QString());
            output.writing = jsonBool(entry, "writing").value_or(false);
            list.append(std::move(output));
        }
    }
    // Once a state has been received outputs_ therefore has at least one entry, which
    // openOutputID() and openOutput() rely on when they call first().
    if (list.isEmpty()) list.append(OutputSummary{}); // a service of one output lists none
    return list;
}

// The entry of `id` among the outputs after the first; none when it is not there.
const nlohmann::json* furtherOutput(const nlohmann::json& state, const QString& id) {
    const auto it = state.find("outputs");
    if (it == state.end() || !it->is_array()) return nullptr;
    const auto wanted = id.toStdString();
    // Entry 0 is the first output, whose values stand at the top level of the state, so looking
    // for its id here gives nullptr. The pointer returned leads into state and must not outlive
    // it.
    for (std::size_t i = 1; i < it->size(); ++i) {
        const auto& entry = (*it)[i];
        if (entry.is_object() && entry.value("id", std::string()) == wanted) return &entry;
    }
    return nullptr;
}

// The open output's settings: its entry's, or the first entry's while the first is open.
const nlohmann::json* openSettings(const nlohmann::json& state, const nlohmann::json* entry) {
    if (!entry) {
        const auto it = state.find("outputs");
        if (it == state.end() || !it->is_array() || it->empty()) return nullptr;
        entry = &it->front();
    }
    // Missing settings, or settings that are no object, give nullptr, which the callers take as
    // nothing to restore.
    const auto found = entry->find("settings");
    return found != entry->end() && found->is_object() ? &*found : nullptr;
}

} // namespace

// A single stale field marks the whole output. Without a selected board nothing counts as stale,
// whatever freshness says.
bool OutputSummary::stale() const {
    if (selected.isEmpty()) return false;
    return std::any_of(freshness.begin(), freshness.end(),
                       [](const QString& f) { return f == QStringLiteral("stale"); });
}

// Coalesces the notifications of several property changes into one `changed`.
class CompanionModelBatch {
public:
    // Batches nest: receive() holds one while setJsonFormat(), reached through
    // restoreOutputSettings(), opens another. The count leaves the notification to the outermost
    // one.
    explicit CompanionModelBatch(CompanionModel& model) : model_(model) { ++model_.batch_; }
    ~CompanionModelBatch() {
        if (--model_.batch_ == 0 && model_.dirty_) {
            // Cleared before the signal goes out, so that a change made by a listener during
            // changed() is not wiped afterwards.
            model_.dirty_ = false;
            emit model_.changed();
        }
    }
    CompanionModelBatch(const CompanionModelBatch&) = delete;
    CompanionModelBatch& operator=(const CompanionModelBatch&) = delete;

private:
    CompanionModel& model_;
};

CompanionModel::CompanionModel(std::shared_ptr<ServiceEndpoint> service, std::unique_ptr<FileDialogs> dialogs,
                               Environment environment, QObject* parent)
    : QObject(parent), service_(std::move(service)), dialogs_(std::move(dialogs)),
      environment_(std::move(environment)) {
    // From here on dialogs_ can be called without a null check; a cancelled request and a missing
    // chooser look the same to the callers.
    if (!dialogs_) dialogs_ = std::make_unique<NoDialogs>();
    if (!environment_.unixSeconds)
        environment_.unixSeconds = [] { return QDateTime::currentSecsSinceEpoch(); };
    if (!environment_.monotonic) environment_.monotonic = &tg::monotonic;
    if (environment_.samplesFolder.isEmpty() && QCoreApplication::instance())
        environment_.samplesFolder =
            QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tallyglass"));
    useDocumentsDefaults(); // nothing listens yet: only sets the starting paths

    if (service_) {
        // The sink runs on the service's queue: it only hands the state to the
        // main thread, and drops it there once the model is gone.
        QPointer<CompanionModel> self(this);
        // The state is copied into the posted call, because that call runs after the sink has
        // returned. The application object is its context, so it can be posted even when the model
        // has already gone, and self is tested when the call runs.
        service_->start([self](const nlohmann::json& state) {
            auto* app = QCoreApplication::instance();
            if (!app) return;
            QMetaObject::invokeMethod(
                app, [self, state] { if (self) self->receive(state); }, Qt::QueuedConnection);
        });
    }
    // After the start, so that the stored OBS password reaches a started service.
    obs_ = std::make_unique<ObsModel>([this](nlohmann::json command) { send(std::move(command)); },
                                      environment_.obsPasswords);
    // The team names are the open output's; the rest of the overlay is one for the program.
    overlay_ = std::make_unique<OverlayModel>([this](nlohmann::json command) {
        send(command.contains("team_names") ? scoped(std::move(command)) : std::move(command));
    });
    connect(obs_.get(), &ObsModel::changed, this, &CompanionModel::partChanged);
    connect(overlay_.get(), &OverlayModel::changed, this, &CompanionModel::partChanged);
}

void CompanionModel::partChanged() {
    // apply() feeds the OBS and overlay models inside a batch, so their signals just mark it dirty
    // then. Outside a batch they are passed straight on.
    if (batch_ > 0) dirty_ = true;
    else emit changed();
}

// keepObsModels() stores no model under an empty id, so the empty openOutput_ of the first output
// is not found here and leads to obs_.
ObsModel& CompanionModel::obs() const {
    const auto further = furtherObs_.find(openOutput_);
    return further != furtherObs_.end() ? *further->second : *obs_;
}

// A further output's OBS push, with its password from its own keychain entry.
ObsModel& CompanionModel::makeObs(const QString& outputID) {
    auto passwords = environment_.obsPasswords ? environment_.obsPasswords->forOutput(outputID.toStdString()) : nullptr;
    const auto id = outputID.toStdString();
    auto made = std::make_unique<ObsModel>(
        [this, id](nlohmann::json command) {
            // The id is captured by value and put on the command here, so the push stays tied to
            // its own output whichever one is open.
            command["output"] = id;
            send(std::move(command));
        },
        std::move(passwords));
    connect(made.get(), &ObsModel::changed, this, &CompanionModel::partChanged);
    // The reference stays good while keepObsModels() moves the owning pointer from one map to the
    // other, since the object itself does not move.
    auto& obs = *made;
    furtherObs_[outputID] = std::move(made);
    return obs;
}

// One OBS push per further output listed; a removed output's goes, and so does its stored password.
void CompanionModel::keepObsModels(const nlohmann::json& state) {
    const auto it = state.find("outputs");
    // A state without the list says nothing about outputs, so the models and their stored
    // passwords are left alone. An empty array, in contrast, counts as the removal of the further
    // outputs.
    if (it == state.end() || !it->is_array()) return;
    std::map<QString, std::unique_ptr<ObsModel>> kept;
    for (std::size_t i = 1; i < it->size(); ++i) {
        const auto& entry = (*it)[i];
        const auto id = jsonString(entry, "id");
        if (!id || id->isEmpty()) continue;
        auto known = furtherObs_.find(*id);
        auto& obs = known != furtherObs_.end() ? *known->second : makeObs(*id);
        obs.receive(entry);
        // Moving the pointer out leaves null under the id, which is how the loop below tells kept
        // models from removed ones. With B and C known and a list of the first output and C, only
        // B still owns a model, so just its password is cleared.
        kept[*id] = std::move(furtherObs_[*id]);
    }
    for (const auto& [id, removed] : furtherObs_)
        if (removed && environment_.obsPasswords)
            environment_.obsPasswords->forOutput(id.toStdString())->save({}, [](bool) {});
    // This destroys the models of removed outputs, so a reference obtained from obs() must not be
    // held across a state.
    furtherObs_ = std::move(kept);
}

CompanionModel::~CompanionModel() = default;

// Sets a member and tells whether it differed. An equal value neither notifies nor marks the
// batch, and the result lets a caller send a command or emit a narrower signal for real changes
// alone. Inside a batch the notification waits for its end; outside one it goes out at once.
template <class T>
bool CompanionModel::assign(T& member, T value) {
    if (member == value) return false;
    member = std::move(value);
    if (batch_ > 0) {
        dirty_ = true;
    } else {
        emit changed();
    }
    return true;
}

void CompanionModel::receive(const nlohmann::json& state) {
    static const nlohmann::json empty = nlohmann::json::object();
    // A state that is no object is read as an empty one, so that mode and running, for example,
    // fall back to idle and false instead of keeping old values.
    const auto& s = state.is_object() ? state : empty;
    CompanionModelBatch batch(*this);
    // Kept without what only one state may carry, to read another output from it later.
    lastState_ = s;
    // openOutput() passes lastState_ through apply() again. With these keys left in, that would
    // put old settings over unsent edits and could end a capture load that is still under way.
    lastState_.erase("settings");
    lastState_.erase("completed_action");
    // Renewed before apply(), which may take outputs_.first() as the output whose form is to be
    // restored.
    assign(outputs_, outputList(s));
    keepObsModels(s);
    const nlohmann::json* entry = nullptr;
    if (!openOutput_.isEmpty()) {
        entry = furtherOutput(s, openOutput_);
        if (!entry) { // removed: the first output opens
            openOutput_.clear();
            // The form still holds the removed output's values; this makes apply() load the first
            // output's draft or settings into it.
            restoreOpen_ = true;
        }
    }
    apply(s, entry);
}

void CompanionModel::apply(const nlohmann::json& state, const nlohmann::json* entry) {
    // A further output reads as the first does: its entry's keys over the top level.
    nlohmann::json view;
    if (entry) {
        view = state;
        for (const char* key : outputKeys) {
            // A key the entry lacks is erased, not left standing, or the first output's value
            // would pass for this one's. An entry without "selected" thus shows no selection, even
            // when the top level has one.
            if (const auto found = entry->find(key); found != entry->end()) view[key] = *found;
            else view.erase(key);
        }
        // The flag is not among outputKeys, so the top level's would remain; without it
        // selectionRestored_ becomes false for a further output.
        view.erase("selection_restored");
    }
    const auto& s = entry ? view : state;
    // Read from state and not from the view, so that the top level's error stays available while
    // error_ holds that of a further output.
    assign(globalError_, jsonString(state, "error").value_or(QString()));

    // obs_ belongs to the first output and takes the state without the overlay of an entry;
    // further models get their entries in keepObsModels().
    obs_->receive(state);
    overlay_->receive(s);
    // Team names are the open output's.
    if (const auto* settings = openSettings(state, entry); settings && settings->contains("team_names")) {
        // The names are put into a copy of the overlay's present settings and the whole is handed
        // back, so the other overlay settings go in unchanged. It has to follow receive(s), so
        // that they are joined to the settings of this state and not of the one before.
        auto overlay = overlay_->settings().json();
        overlay["team_names"] = (*settings)["team_names"];
        overlay_->receive({{"settings", overlay}});
    }
    assign(ready_, true);
    assign(values_, jsonStringMap(s, "values").value_or(StringMap()));
    assign(freshness_, jsonStringMap(s, "freshness").value_or(StringMap()));
    assign(onAir_, jsonStringMap(s, "on_air").value_or(StringMap()));
    shotClockChanges_.clear();
    if (const auto found = s.find("shot_clock_changes"); found != s.end() && found->is_array())
        for (const auto& at : *found)
            if (at.is_number()) shotClockChanges_.push_back(at.get<double>());
    if (calibrating_) {
        calibration_.setChanges(shotClockChanges_);
        // shotClockChanges_ and calibration_ change without assign(), so the batch is marked by
        // hand. Both callers of apply() hold a batch, which then emits.
        dirty_ = true;
    }
    assign(homeTeam_, jsonString(s, "home_team").value_or(QString()));
    assign(teamRoles_, jsonStringMap(s, "team_roles").value_or(StringMap()));
    assign(mode_, jsonString(s, "mode").value_or(words::idle));
    assign(running_, jsonBool(s, "running").value_or(false));
    // This signal is not held back by the batch. A directly connected listener sees the members
    // assigned further down still at their previous values; the same goes for packetsChanged()
    // below.
    if (assign(writing_, jsonBool(s, "writing").value_or(false))) emit writingChanged();
    assign(selectedID_, jsonString(s, "selected").value_or(QString()));
    assign(error_, jsonString(s, "error").value_or(QString()));
    assign(message_, jsonString(s, "message").value_or(QString()));
    assign(radio_, jsonString(s, "radio").value_or(QString()));
    assign(receiverName_, jsonString(s, "receiver_name").value_or(QString()));
    assign(phase_, jsonString(s, "phase").value_or(QString()));
    assign(capture_, jsonString(s, "capture").value_or(QString()));
    if (assign(packets_, jsonInteger(s, "packets").value_or(0))) emit packetsChanged();
    assign(receiverReady_, jsonBool(s, "receiver_ready").value_or(false));
    // No default here: a missing age stays empty and cannot be taken for 0 seconds.
    assign(lastRadioPacketAge_, jsonNumber(s, "last_radio_packet_age"));
    assign(replayPosition_, jsonNumber(s, "replay_position").value_or(0));
    assign(replayDuration_, jsonNumber(s, "replay_duration").value_or(0));
    // Handled before the path below, so that the state which reports the finished load can also
    // bring the new replay_path.
    if (jsonString(s, "completed_action") == QStringLiteral("load_replay")) {
        assign(loadingCapture_, false);
        fieldsHeard_.clear(); // another capture: its scoreboards start again
    }
    // A load in flight must not show the path of the capture it replaces.
    if (!loadingCapture_) {
        if (auto path = jsonString(s, "replay_path"))
            assign(replayPath_, std::move(*path));
    }
    assign(selectionRestored_, jsonBool(s, "selection_restored").value_or(false));
    assign(ports_, receiverList(s, "ports", "path"));
    assign(bluetoothStatus_, jsonString(s, "bluetooth_status").value_or(QString()));
    assign(bluetoothReceivers_, receiverList(s, "bluetooth_receivers", "id"));
    // Takes the first receiver in the list while none is chosen. Settings in the same state are
    // applied further down and replace this choice.
    if (bluetoothReceiver_.isEmpty() && !bluetoothReceivers_.isEmpty())
        assign(bluetoothReceiver_, bluetoothReceivers_.first().id);
    assign(candidates_, candidateList(s));
    assign(selectionRequired_, jsonBool(s, "selection_required").value_or(false));
    assign(outputWarning_, jsonBool(s, "output_warning").value_or(false));
    assign(reconnecting_, jsonBool(s, "reconnecting").value_or(false));
    assign(receiverBack_, jsonString(s, "receiver_back").value_or(QString()));
    // Built from the back of the list, so the last event of the state comes first here. Events
    // without a text are skipped.
    QStringList events;
    if (const auto found = s.find("events"); found != s.end() && found->is_array())
        for (auto event = found->rbegin(); event != found->rend(); ++event)
            if (auto text = jsonString(*event, "text")) events.push_back(std::move(*text));
    assign(gameEvents_, std::move(events));
    assign(periodScores_, jsonString(s, "period_scores").value_or(QString()));
    // Taken from state, where lastState_ has had them removed, so switching outputs leaves the
    // program's settings as they are. The output part of the top-level settings belongs to the
    // first output and is passed over while another is open.
    if (const auto it = state.find("settings"); it != state.end() && it->is_object()) {
        restoreSettings(*it);
        if (!entry) restoreOutputSettings(*it);
    }
    if (restoreOpen_) {
        restoreOpen_ = false;
        // What the operator had typed for it and not yet sent comes back; else what it has.
        const QString id = openOutput_.isEmpty() ? outputs_.first().id : openOutput_;
        // A draft has the keys written by settingsCommand(), which are the ones
        // restoreOutputSettings() reads. It is used once and then dropped, and since this runs
        // after the settings above, the draft wins over them.
        if (const auto draft = drafts_.find(id); draft != drafts_.end()) {
            restoreOutputSettings(draft->second);
            drafts_.erase(draft);
        } else if (const auto* settings = openSettings(state, entry)) {
            restoreOutputSettings(*settings);
        }
    }
    // Has to follow restoreSettings(), which may bring back a port that is not in the present
    // list.
    applyPortFallback();
    // The fields each scoreboard has been heard sending while it was selected.
    if (!selectedID_.isEmpty())
        for (auto it = freshness_.cbegin(); it != freshness_.cend(); ++it)
            if (it.value() == words::live) fieldsHeard_[selectedID_].insert(it.key());
    // The port in use, remembered: once it is unplugged the list no longer has it.
    if (running_ && mode_ == words::live && transport_ == words::usb && !port_.isEmpty())
        assign(connectedPort_, port_);
}

// The settings one output has: its files, recording, delay and stale policy.
void CompanionModel::restoreOutputSettings(const nlohmann::json& settings) {
    // Missing paths, like a missing json_path below, leave the current ones standing, which the
    // constructor filled with the Documents defaults. The switches, times and policy fall back to
    // fixed values instead.
    if (auto paths = jsonStringMap(settings, "paths")) assign(paths_, std::move(*paths));
    assign(textEnabled_, jsonBool(settings, "text_enabled").value_or(true));
    assign(jsonEnabled_, jsonBool(settings, "json_enabled").value_or(false));
    assign(gameLogEnabled_, jsonBool(settings, "game_log_enabled").value_or(true));
    // The format goes in before the path, because setJsonFormat() may rewrite the suffix of the
    // path in place. In the other order a stored "log.json" with format "jsonl" would be renamed
    // while it is being loaded.
    setJsonFormat(jsonString(settings, "json_format").value_or(QStringLiteral("json")));
    if (auto path = jsonString(settings, "json_path"))
        assign(jsonPath_, std::move(*path));
    assign(staleSeconds_, jsonNumber(settings, "stale_seconds").value_or(3.0));
    assign(videoSyncDelayMS_, jsonNumber(settings, "video_sync_delay_ms").value_or(0));
    assign(stalePolicy_, jsonString(settings, "policy").value_or(QStringLiteral("blank")));
}

// The settings of the whole program.
void CompanionModel::restoreSettings(const nlohmann::json& settings) {
    assign(port_, jsonString(settings, "port").value_or(QString()));
    // Without a stored transport a stored port means USB and no port means Bluetooth. This is
    // decided before applyPortFallback() runs, so a port picked automatically does not turn the
    // default into USB.
    const auto fallback = port_.isEmpty() ? words::bluetooth : words::usb;
    assign(transport_, jsonString(settings, "transport").value_or(fallback));
    assign(bluetoothReceiver_, jsonString(settings, "bluetooth_receiver").value_or(QString()));
    assign(capturePath_, jsonString(settings, "capture_path").value_or(QString()));
    assign(appearance_, validAppearance(jsonString(settings, "appearance").value_or(QString())));
    assign(autoReconnect_, jsonBool(settings, "auto_reconnect").value_or(true));
    // Kept as whole minutes: a missing value is 600 s and gives 10, while 90 s is 1.5 minutes and
    // rounds to 2.
    const auto giveUp = jsonNumber(settings, "reconnect_give_up_seconds").value_or(600);
    assign(reconnectGiveUpMinutes_, static_cast<int>(std::lround(giveUp / 60)));
}

// An unchanged value sends nothing, so a control that is refreshed from the model and calls back
// with the same value causes no command.
void CompanionModel::setAutoReconnect(bool enabled) {
    if (!assign(autoReconnect_, enabled)) return;
    send({{"action", "reconnect_settings"}, {"auto_reconnect", enabled}});
}

void CompanionModel::setReconnectGiveUpMinutes(int minutes) {
    if (!assign(reconnectGiveUpMinutes_, minutes)) return;
    // The command carries seconds, the reverse of the division in restoreSettings(): 10 minutes go
    // out as 600.
    send({{"action", "reconnect_settings"}, {"reconnect_give_up_seconds", minutes * 60}});
}

// Keeps port_ while it is listed. Otherwise the first id containing "usbmodem" wins, then the
// first port, and an empty list clears port_. With "/dev/cu.a" and "/dev/cu.usbmodem1" listed and
// port_ empty, the second is taken.
void CompanionModel::applyPortFallback() {
    for (const auto& entry : ports_)
        if (entry.id == port_) return;
    QString fallback;
    for (const auto& entry : ports_) {
        if (entry.id.contains(QStringLiteral("usbmodem"))) {
            fallback = entry.id;
            break;
        }
    }
    if (fallback.isEmpty() && !ports_.isEmpty()) fallback = ports_.first().id;
    assign(port_, fallback);
}

// The pointer leads into candidates_ and is good until a state replaces the list. It is null when
// nothing is selected or the selected board is no longer listed.
const ClockCandidate* CompanionModel::selectedCandidate() const {
    for (const auto& candidate : candidates_)
        if (candidate.id == selectedID_) return &candidate;
    return nullptr;
}

QString CompanionModel::documentsFolder() const {
    return QString::fromStdString(defaultOutputDirectory(environment_.home.toStdString()).string());
}

// The operator's own captures once there are any; until then the demo captures
// that come with the program, so a first replay has something to open.
QString CompanionModel::replayFolder() const {
    const QDir captures(QString::fromStdString(defaultCaptureDirectory(environment_.home.toStdString()).string()));
    if (!captures.entryList({QStringLiteral("*.pcap")}, QDir::Files).isEmpty()) return captures.path();
    if (QFileInfo(environment_.samplesFolder).isDir()) return environment_.samplesFolder;
    return {};
}

void CompanionModel::send(nlohmann::json command) {
    // Without a service the command is dropped, while changes the caller made to members stay.
    if (service_) service_->send(std::move(command));
}

// The first output is addressed by leaving "output" out, in step with the empty openOutput_.
nlohmann::json CompanionModel::scoped(nlohmann::json command) const {
    if (!openOutput_.isEmpty()) command["output"] = text(openOutput_);
    return command;
}

QString CompanionModel::openOutputID() const { return openOutput_.isEmpty() ? outputs_.first().id : openOutput_; }

void CompanionModel::openOutput(const QString& id) {
    // The first output's id is turned into the empty string, the form openOutput_ uses. Another id
    // has to be in the last state, or the call does nothing; that is why the lookup at the end
    // finds an entry.
    const QString target = id == outputs_.first().id ? QString() : id;
    if (target == openOutput_) return;
    if (!target.isEmpty() && !furtherOutput(lastState_, target)) return;
    CompanionModelBatch batch(*this);
    cancelCalibration(); // its taps were against the other output's delay
    // The form of the output left behind is kept as it is, sent or not, until it opens again.
    nlohmann::json draft = settingsCommand(QString());
    draft.erase("action");
    draft.erase("capture_path");
    drafts_[openOutput_.isEmpty() ? outputs_.first().id : openOutput_] = std::move(draft);
    openOutput_ = target;
    restoreOpen_ = true;
    // openOutput_ is set without assign(), so the batch is marked by hand; two outputs with equal
    // values would otherwise switch without a changed().
    dirty_ = true;
    // Reads the last state again from the new output's side, so the switch does not wait for the
    // service.
    apply(lastState_, target.isEmpty() ? nullptr : furtherOutput(lastState_, target));
}

void CompanionModel::addOutput() { send({{"action", "output_add"}}); }

void CompanionModel::removeOutput(const QString& id) {
    if (!id.isEmpty()) send({{"action", "output_remove"}, {"output", text(id)}});
}

void CompanionModel::renameOutput(const QString& id, const QString& name) {
    // A name of blanks alone is not sent, so the output keeps the one it has.
    const auto trimmed = name.trimmed();
    if (!id.isEmpty() && !trimmed.isEmpty())
        send({{"action", "output_rename"}, {"output", text(id)}, {"name", text(trimmed)}});
}

void CompanionModel::nameBoard(const QString& candidateID, const QString& name) {
    // Unlike renameOutput(), this lets an empty name through, which for a board means that it has
    // no name of its own.
    if (!candidateID.isEmpty()) send({{"action", "board_name"}, {"id", text(candidateID)}, {"name", text(name.trimmed())}});
}

// The open output's whole form plus the capture path. It serves "configure", "write" and the
// drafts of openOutput(), so a key added here needs its counterpart in restoreOutputSettings(), or
// a draft would lose it.
nlohmann::json CompanionModel::settingsCommand(const QString& action) const {
    return {
        {"action", text(action)},
        {"paths", jsonObject(paths_)},
        {"stale_seconds", staleSeconds_},
        {"video_sync_delay_ms", videoSyncDelayMS_},
        {"policy", text(stalePolicy_)},
        {"text_enabled", textEnabled_},
        {"json_enabled", jsonEnabled_},
        {"game_log_enabled", gameLogEnabled_},
        {"json_format", text(jsonFormat_)},
        {"json_path", text(jsonPath_)},
        {"capture_path", text(capturePath_)},
    };
}

void CompanionModel::choose(const QString& candidateID) {
    for (const auto& candidate : candidates_) {
        if (candidate.id == candidateID) {
            // selectedID_ is not touched here; it changes when a state reports the selection. An
            // id that is not in the list sends nothing.
            send(scoped({{"action", "select"}, {"id", text(candidateID)}}));
            return;
        }
    }
}

void CompanionModel::chooseHomeTeam(const QString& team) {
    if (!team.isEmpty()) send(scoped({{"action", "home_team"}, {"home_team", text(team)}}));
}

void CompanionModel::connectReceiver() {
    // Remembered at the request already; apply() sets it again once a live USB connection is
    // reported.
    if (transport_ == words::usb) assign(connectedPort_, port_);
    if (transport_ == words::bluetooth) {
        send({{"action", "bluetooth_connect"}, {"id", text(bluetoothReceiver_)}, {"capture_path", text(capturePath_)}});
    } else {
        send({{"action", "connect"}, {"port", text(port_)}, {"capture_path", text(capturePath_)}});
    }
}

// Silence counts as proof only after enough packets: with no listed selection, or fewer than
// fieldEvidencePackets, the answer is false. Beyond that a field is "not sent" unless apply() has
// seen it live for this board. A field that was live once and has since gone stale still counts as
// heard.
bool CompanionModel::fieldNotSent(const QString& fieldID) const {
    const auto* candidate = selectedCandidate();
    if (!candidate || candidate->packets < fieldEvidencePackets) return false;
    const auto heard = fieldsHeard_.constFind(candidate->id);
    return heard == fieldsHeard_.cend() || !heard->contains(fieldID);
}

QString CompanionModel::validAppearance(const QString& appearance) {
    return appearance == QStringLiteral("light") || appearance == QStringLiteral("dark") ? appearance
                                                                                          : QStringLiteral("system");
}

void CompanionModel::setAppearance(const QString& appearance) {
    CompanionModelBatch batch(*this);
    assign(appearance_, validAppearance(appearance));
}

void CompanionModel::chooseAppearance(const QString& appearance) {
    setAppearance(appearance);
    // Sends the member and not the argument, so the service gets the checked word: "blue" goes out
    // as "system".
    send({{"action", "appearance"}, {"appearance", text(appearance_)}});
}

void CompanionModel::stop() { send({{"action", "stop"}}); }

void CompanionModel::saveSettings() { send(scoped(settingsCommand(QStringLiteral("configure")))); }

void CompanionModel::toggleWriting() {
    // Starting sends the whole form, so edits that were not saved take effect with it; stopping
    // needs no settings. writing_ itself changes when a state reports it.
    send(scoped(writing_ ? nlohmann::json{{"action", "stop_writing"}} : settingsCommand(QStringLiteral("write"))));
}

void CompanionModel::useDocumentsDefaults() {
    CompanionModelBatch batch(*this);
    const auto folder = documentsFolder();
    setPaths(stringMap(defaultTextPaths(folder.toStdString())));
    // The suffix comes from jsonFormat_, which lets setJsonFormat() recognise it later and swap
    // it.
    setJsonPath(QDir(folder).filePath(QStringLiteral("kestrin.") + jsonFormat_));
}

void CompanionModel::chooseReplay() {
    const auto path =
        dialogs_->openFile({QStringLiteral("Open a saved scoreboard capture"), {pcapFilter}, replayFolder()});
    if (!path) return;
    assign(chosenReplay_, *path);
    // From here until a state reports "load_replay" as completed, apply() leaves replayPath_
    // alone. chosenReplay_ holds the new choice in the meantime.
    assign(loadingCapture_, true);
    send({{"action", "load_replay"}, {"path", text(*path)}, {"speed", replaySpeed_}});
}

void CompanionModel::playReplay() {
    send({{"action", "replay"}, {"path", text(replayPath_)}, {"speed", replaySpeed_}});
}

void CompanionModel::seekReplay(double seconds) {
    // The position moves at once, before the service answers; the next state replaces it with the
    // reported one.
    assign(replayPosition_, seconds);
    send({{"action", "seek"}, {"seconds", seconds}});
}

void CompanionModel::chooseCapture() {
    const auto start = capturePath_.isEmpty()
                           ? QStringLiteral("Kestrin-%1.pcap").arg(environment_.unixSeconds())
                           : capturePath_;
    if (auto path = dialogs_->saveFile({QStringLiteral("Save raw receiver capture"), {pcapFilter}, start}))
        setCapturePath(*path);
}

void CompanionModel::choosePath(const OutputField& field) {
    const auto id = QString::fromStdString(field.id);
    auto start = paths_.value(id);
    if (start.isEmpty()) start = QString::fromStdString(field.filename);
    const auto title = QString::fromStdString(field.title) + QStringLiteral(" text file");
    if (auto path = dialogs_->saveFile({title, {QStringLiteral("Text files (*.txt)")}, start})) setPath(id, *path);
}

void CompanionModel::chooseFolder() {
    // Where the text files are now, else Documents: never the folder the program runs in.
    QString current = paths_.value(QStringLiteral("clock"));
    // The clock's path is preferred; without one the first path in the map that is not empty
    // decides the folder.
    for (auto path = paths_.begin(); current.isEmpty() && path != paths_.end(); ++path) current = path.value();
    const QFileInfo file(current);
    // A relative path, or one whose folder no longer exists, leads to Documents as well.
    const QString start = !current.isEmpty() && file.isAbsolute() && file.absoluteDir().exists() ? file.absolutePath()
                                                                                              : documentsFolder();
    const auto folder = dialogs_->openFolder({QStringLiteral("Choose the OBS output folder"), {}, start});
    if (!folder) return;
    auto paths = paths_; // keeps any other entry the settings brought
    // Inserting one map into another replaces the paths of keys both have, so the default fields
    // all move to the new folder.
    paths.insert(stringMap(defaultTextPaths(folder->toStdString())));
    setPaths(paths);
}

void CompanionModel::chooseJSON() {
    const QStringList filters{QStringLiteral("JSON (*.json)"), QStringLiteral("JSON Lines (*.jsonl)"),
                              QStringLiteral("All files (*)")};
    const auto path = dialogs_->saveFile({QStringLiteral("Tallyglass data recording"), filters, jsonPath_});
    if (!path) return;
    CompanionModelBatch batch(*this);
    // The path goes in first: setJsonFormat() then finds a suffix that differs from the previous
    // format and leaves the chosen path alone. Going from "json" to "/a/log.jsonl", the suffix is
    // already "jsonl", so nothing is rewritten. A suffix such as "txt" keeps the present format.
    setJsonPath(*path);
    const auto format = QFileInfo(*path).suffix().toLower();
    if (format == QStringLiteral("json") || format == QStringLiteral("jsonl")) setJsonFormat(format);
}

void CompanionModel::revealCapture() {
    if (!capture_.isEmpty()) dialogs_->reveal(capture_);
}

void CompanionModel::shutdown() {
    // A second call does nothing, so the service is told to shut down at most once by this model.
    if (shutDown_ || !service_) return;
    shutDown_ = true;
    service_->shutdown();
}

void CompanionModel::setPaths(const StringMap& paths) { assign(paths_, paths); }

void CompanionModel::setPath(const QString& fieldID, const QString& path) {
    // Works on a copy, so that assign() has an old and a new map to compare; a change made in
    // paths_ itself would go unannounced.
    auto paths = paths_;
    paths.insert(fieldID, path);
    setPaths(paths);
}

void CompanionModel::setPort(const QString& port) { assign(port_, port); }

void CompanionModel::setTransport(const QString& transport) { assign(transport_, transport); }

void CompanionModel::setBluetoothReceiver(const QString& id) { assign(bluetoothReceiver_, id); }

void CompanionModel::setSourceTab(const QString& tab) { assign(sourceTab_, tab); }

void CompanionModel::setReplaySpeed(double speed) { assign(replaySpeed_, speed); }

void CompanionModel::setCapturePath(const QString& path) { assign(capturePath_, path); }

void CompanionModel::setStaleSeconds(double seconds) { assign(staleSeconds_, seconds); }

void CompanionModel::setVideoSyncDelayMS(double milliseconds) { assign(videoSyncDelayMS_, milliseconds); }

void CompanionModel::applyVideoSyncDelay(double milliseconds) {
    assign(videoSyncDelayMS_, milliseconds);
    // While writing, the delay is sent by itself, so other unsent edits in the form are not
    // applied along with it. Otherwise it stays in the form until the next "configure" or "write".
    if (writing_) send(scoped({{"action", "video_sync_delay"}, {"video_sync_delay_ms", milliseconds}}));
}

void CompanionModel::startCalibration() {
    calibration_.clear();
    // Starts with the changes the last state brought; apply() passes on the newer lists as long as
    // calibrating_ is set.
    calibration_.setChanges(shotClockChanges_);
    calibrating_ = true;
    emit changed();
}

void CompanionModel::calibrationTap() {
    if (!calibrating_) return;
    calibration_.tap(environment_.monotonic());
    emit changed();
}

void CompanionModel::cancelCalibration() {
    // Does nothing when no calibration runs, so openOutput() can call it without asking first.
    if (!calibrating_) return;
    calibrating_ = false;
    calibration_.clear();
    emit changed();
}

void CompanionModel::acceptCalibration() {
    // The proposal is held as a value of its own, since cancelCalibration() clears calibration_
    // before the delay is applied. Without a proposal the calibration goes on.
    const auto proposal = calibrating_ ? calibration_.proposal() : std::nullopt;
    if (!proposal) return;
    cancelCalibration();
    applyVideoSyncDelay(proposal->delayMS);
}

void CompanionModel::setStalePolicy(const QString& policy) { assign(stalePolicy_, policy); }

void CompanionModel::setTextEnabled(bool enabled) { assign(textEnabled_, enabled); }

void CompanionModel::setJsonEnabled(bool enabled) { assign(jsonEnabled_, enabled); }

void CompanionModel::setGameLogEnabled(bool enabled) { assign(gameLogEnabled_, enabled); }

void CompanionModel::setJsonPath(const QString& path) { assign(jsonPath_, path); }

void CompanionModel::setJsonFormat(const QString& format) {
    CompanionModelBatch batch(*this);
    // Copied before assign() overwrites it, because the check of the suffix below needs the format
    // that was in force until now.
    const auto previous = jsonFormat_;
    assign(jsonFormat_, format);
    if (format == previous || jsonPath_.isEmpty()) return;
    const auto old = QFileInfo(jsonPath_).suffix();
    // The suffix is swapped only if it matched the previous format, in upper or lower case. From
    // "json" to "jsonl", "/a/log.json" loses its last 4 characters, keeps the dot and becomes
    // "/a/log.jsonl", while "/a/log.txt" stays as the operator named it.
    if (old.toLower() != previous) return;
    setJsonPath(jsonPath_.left(jsonPath_.size() - old.size()) + format);
}

} // namespace tg
