#pragma once

#include "app/files/OutputFiles.h"
#include "app/obs/ObsModel.h"
#include "app/obs/ObsPasswordStore.h"
#include "app/service/ServiceEndpoint.h"
#include "app/ui/model/ClockCandidate.h"
#include "app/ui/model/DelayCalibration.h"
#include "app/ui/model/FileDialogs.h"
#include "app/ui/model/JsonRead.h"
#include "app/ui/model/ReceiverPort.h"
#include "app/web/OverlayModel.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QObject>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <QStringList>

#include <optional>

namespace tg {

class CompanionModelBatch;

// One output (one pool) as the state lists it under "outputs": what its summary shows.
struct OutputSummary {
    QString id;
    QString name;
    StringMap values;
    StringMap freshness;
    StringMap onAir; // empty while not writing
    QString selected;
    QString error; // its own alert, already naming it
    bool writing = false;

    // What its files hold while it writes, else what the scoreboard says now.
    const StringMap& shown() const { return writing ? onAir : values; }
    // Whether any field it shows is stale (a selected board that stopped sending).
    bool stale() const;

    bool operator==(const OutputSummary&) const = default;
};

// The service's words for its modes, a field's freshness and the receiver kinds, as
// the window compares them.
namespace words {
inline const QString idle = QStringLiteral("idle");
inline const QString live = QStringLiteral("live");
inline const QString replay = QStringLiteral("replay");
inline const QString bluetooth = QStringLiteral("bluetooth");
inline const QString usb = QStringLiteral("usb");
} // namespace words

// What the model takes from the machine it runs on, injectable for tests.
struct CompanionEnvironment {
    QString home = QString::fromStdString(homeDirectory().string());
    std::function<qint64()> unixSeconds; // default: the wall clock
    // Where the OBS password is kept; none: no keychain, it lasts for the session.
    std::shared_ptr<ObsPasswordStore> obsPasswords = nullptr;
    // The demo captures that come with the program; default: share/tallyglass beside
    // the program's folder (/usr/share/tallyglass for /usr/bin/tallyglass).
    QString samplesFolder = {};
    // The service's monotonic clock, which times the operator's calibration taps; default: the system's.
    std::function<double()> monotonic = {};
};

// The observable state behind the main window: what the service last reported,
// plus the choices the operator made locally, which reach the service only with
// the next "configure", "write" or "connect" command. Main thread only.
class CompanionModel : public QObject {
    Q_OBJECT

public:
    using Environment = CompanionEnvironment;

    // Starts `service` (when given) with a sink that re-posts every state to the
    // main thread; the model owns the service from then on. Without `dialogs`, every chooser
    // gives nothing (the shell hands over the platform's).
    CompanionModel(std::shared_ptr<ServiceEndpoint> service, std::unique_ptr<FileDialogs> dialogs,
                   Environment environment = {}, QObject* parent = nullptr);
    ~CompanionModel() override;

    // Applies one state of the service. Main thread only.
    void receive(const nlohmann::json& state);

    ServiceEndpoint* service() const { return service_.get(); }
    // The open output's OBS push: settings, status and password; its changes also signal `changed`.
    ObsModel& obs() const;
    // The browser overlay's settings, status and address; its changes also signal `changed`.
    OverlayModel& overlay() const { return *overlay_; }

    // The outputs, one per pool, in the service's order; one entry per output even
    // when the service lists none (then the one output has an empty id).
    const QList<OutputSummary>& outputs() const { return outputs_; }
    // The output open in full: every per-output property and command is about it.
    QString openOutputID() const;
    bool firstOutputOpen() const { return openOutput_.isEmpty(); }
    // Opens another output in full. Sends nothing: what is on air stays as it is;
    // the form's settings become that output's.
    void openOutput(const QString& id);
    void addOutput();
    void removeOutput(const QString& id);
    void renameOutput(const QString& id, const QString& name);
    // The operator's name for a scoreboard; "" removes it.
    void nameBoard(const QString& candidateID, const QString& name);
    // The global alert as the service reports it, whichever output is open.
    const QString& globalError() const { return globalError_; }

    // Commands. Each hands a map to the service and returns without waiting.
    void send(nlohmann::json command);
    // `command` for the open output: with "output" unless the first is open.
    nlohmann::json scoped(nlohmann::json command) const;
    nlohmann::json settingsCommand(const QString& action) const;
    void choose(const QString& candidateID);
    void chooseHomeTeam(const QString& team);
    void connectReceiver();
    void stop();
    void saveSettings();
    void toggleWriting();
    void useDocumentsDefaults();
    void chooseReplay();
    void playReplay();
    void seekReplay(double seconds);
    void chooseCapture();
    void choosePath(const OutputField& field);
    void chooseFolder();
    void chooseJSON();
    void revealCapture();
    // The video-sync delay chosen by a deliberate act (Enter, a nudge, an accepted
    // proposal): while writing it changes on air at once, without blanking;
    // otherwise it waits for Save Settings or Start Writing like any setting.
    void applyVideoSyncDelay(double milliseconds);
    // Tap to set the delay: nothing changes until the proposal is accepted.
    void startCalibration();
    void calibrationTap();
    void cancelCalibration();
    void acceptCalibration();
    bool calibrating() const { return calibrating_; }
    const DelayCalibration& calibration() const { return calibration_; }
    // Shows the window light, dark or as the desktop is ("system"), and keeps the choice in the settings.
    void chooseAppearance(const QString& appearance);
    // Waits for the service to stop; only for quitting. Later calls do nothing.
    void shutdown();

    const StringMap& values() const { return values_; }
    const StringMap& freshness() const { return freshness_; }
    // Field key → what the text files and OBS hold now: behind `values` by the
    // video-sync delay while writing; empty while not writing.
    const StringMap& onAir() const { return onAir_; }
    const StringMap& paths() const { return paths_; }
    const QList<ReceiverPort>& ports() const { return ports_; }
    const QList<ClockCandidate>& candidates() const { return candidates_; }
    const QString& selectedID() const { return selectedID_; }
    const QString& port() const { return port_; }
    const QString& transport() const { return transport_; }
    const QList<ReceiverPort>& bluetoothReceivers() const { return bluetoothReceivers_; }
    const QString& bluetoothReceiver() const { return bluetoothReceiver_; }
    const QString& bluetoothStatus() const { return bluetoothStatus_; }
    const QString& mode() const { return mode_; }
    bool running() const { return running_; }
    bool writing() const { return writing_; }
    const QString& message() const { return message_; }
    const QString& error() const { return error_; }
    const QString& radio() const { return radio_; }
    const QString& receiverName() const { return receiverName_; }
    const QString& phase() const { return phase_; }
    qint64 packets() const { return packets_; }
    bool receiverReady() const { return receiverReady_; }
    std::optional<double> lastRadioPacketAge() const { return lastRadioPacketAge_; }
    const QString& capture() const { return capture_; }
    const QString& sourceTab() const { return sourceTab_; }
    const QString& replayPath() const { return replayPath_; }
    // The capture the operator last chose to open, loaded or not: what a load error is about.
    const QString& chosenReplay() const { return chosenReplay_; }
    bool loadingCapture() const { return loadingCapture_; }
    double replaySpeed() const { return replaySpeed_; }
    double replayPosition() const { return replayPosition_; }
    double replayDuration() const { return replayDuration_; }
    const QString& capturePath() const { return capturePath_; }
    double staleSeconds() const { return staleSeconds_; }
    double videoSyncDelayMS() const { return videoSyncDelayMS_; }
    const QString& stalePolicy() const { return stalePolicy_; }
    const QString& homeTeam() const { return homeTeam_; }
    const StringMap& teamRoles() const { return teamRoles_; }
    bool ready() const { return ready_; }
    bool textEnabled() const { return textEnabled_; }
    bool jsonEnabled() const { return jsonEnabled_; }
    bool gameLogEnabled() const { return gameLogEnabled_; }
    const QString& jsonPath() const { return jsonPath_; }
    const QString& jsonFormat() const { return jsonFormat_; }
    bool selectionRequired() const { return selectionRequired_; }
    bool outputWarning() const { return outputWarning_; }
    bool selectionRestored() const { return selectionRestored_; }
    // "light", "dark" or "system"; restored from the settings.
    const QString& appearance() const { return appearance_; }
    // The USB port last connected or seen running, kept after it is unplugged.
    const QString& connectedPort() const { return connectedPort_; }

    // Whether the selected scoreboard has sent `fieldID` never in all the packets heard
    // from it (at least `fieldEvidencePackets`): its layout does not carry that field.
    bool fieldNotSent(const QString& fieldID) const;
    static constexpr qint64 fieldEvidencePackets = 200;
    // "Reconnect and resume automatically", and after how long a lost receiver is given up.
    bool autoReconnect() const { return autoReconnect_; }
    int reconnectGiveUpMinutes() const { return reconnectGiveUpMinutes_; }
    bool reconnecting() const { return reconnecting_; }
    // What the service says of a receiver that came back ("Receiver back after 4.2 s; …"), or "".
    const QString& receiverBack() const { return receiverBack_; }

    // The open output's game log: its writing session's latest events as one line
    // each ("Goal Dark 4–3 Q2 3:12"), newest first, and the score by period
    // ("Q1 3–2, Q2 1–1"); both empty before the first session.
    const QStringList& gameEvents() const { return gameEvents_; }
    const QString& periodScores() const { return periodScores_; }

    // The row of `candidates` whose id is `selectedID`, if any.
    const ClockCandidate* selectedCandidate() const;

    // The choices the window makes directly.
    void setPaths(const StringMap& paths);
    void setPath(const QString& fieldID, const QString& path);
    void setPort(const QString& port);
    void setTransport(const QString& transport);
    void setBluetoothReceiver(const QString& id);
    void setSourceTab(const QString& tab);
    void setReplaySpeed(double speed);
    void setCapturePath(const QString& path);
    void setStaleSeconds(double seconds);
    void setVideoSyncDelayMS(double milliseconds);
    void setStalePolicy(const QString& policy);
    void setTextEnabled(bool enabled);
    void setJsonEnabled(bool enabled);
    void setGameLogEnabled(bool enabled);
    void setJsonPath(const QString& path);
    // Also renames a recording path whose extension was the old format.
    void setJsonFormat(const QString& format);
    // Shows the window in this style without keeping it.
    void setAppearance(const QString& appearance);
    // Both take effect at once: the service is told straight away.
    void setAutoReconnect(bool enabled);
    void setReconnectGiveUpMinutes(int minutes);

signals:
    // Once per state, and once per change made outside a state: the window redraws on it.
    void changed();

    // Only the OBS panel and the tests listen to these two.
    void writingChanged();
    void packetsChanged();

private:
    friend class CompanionModelBatch;

    // Sets `member` and marks the model changed; false when it already held `value`.
    template <class T>
    bool assign(T& member, T value);
    void restoreSettings(const nlohmann::json& settings);
    void restoreOutputSettings(const nlohmann::json& settings);
    void apply(const nlohmann::json& state, const nlohmann::json* entry);
    void keepObsModels(const nlohmann::json& state);
    ObsModel& makeObs(const QString& outputID);
    void partChanged();
    void applyPortFallback();
    static QString validAppearance(const QString& appearance);
    QString documentsFolder() const;
    QString replayFolder() const;

    std::shared_ptr<ServiceEndpoint> service_;
    std::unique_ptr<FileDialogs> dialogs_;
    Environment environment_;
    std::unique_ptr<ObsModel> obs_; // the first output's
    std::map<QString, std::unique_ptr<ObsModel>> furtherObs_; // output id → its OBS push
    QList<OutputSummary> outputs_{OutputSummary{}};
    QString openOutput_; // "" while the first output is open
    bool restoreOpen_ = false; // the open output changed: its settings go into the form
    std::map<QString, nlohmann::json> drafts_; // output id → its form as it was left, for its next opening
    nlohmann::json lastState_; // the last state, for reading another output at once
    QString globalError_;
    std::unique_ptr<OverlayModel> overlay_;
    bool shutDown_ = false;
    int batch_ = 0;      // > 0 while a state is applied
    bool dirty_ = false; // a property changed during the batch

    StringMap values_;
    StringMap freshness_;
    StringMap onAir_;
    std::vector<double> shotClockChanges_;
    bool calibrating_ = false;
    DelayCalibration calibration_;
    StringMap paths_;
    QList<ReceiverPort> ports_;
    QList<ClockCandidate> candidates_;
    QString selectedID_;
    QString port_;
    QString transport_ = words::bluetooth;
    QList<ReceiverPort> bluetoothReceivers_;
    QString bluetoothReceiver_;
    QString bluetoothStatus_ = QStringLiteral("Find receivers to use Bluetooth.");
    QString mode_ = QStringLiteral("idle");
    bool running_ = false;
    bool writing_ = false;
    QString message_ = QStringLiteral("Starting companion…");
    QString error_;
    QString radio_ = QStringLiteral("Not connected");
    QString receiverName_;
    QString phase_;
    qint64 packets_ = 0;
    bool receiverReady_ = false;
    std::optional<double> lastRadioPacketAge_;
    QString capture_;
    QString sourceTab_ = QStringLiteral("receiver");
    QString replayPath_;
    QString chosenReplay_;
    bool loadingCapture_ = false;
    double replaySpeed_ = 1.0;
    double replayPosition_ = 0;
    double replayDuration_ = 0;
    QString capturePath_;
    double staleSeconds_ = 3.0;
    double videoSyncDelayMS_ = 0;
    QString stalePolicy_ = QStringLiteral("blank");
    QString homeTeam_;
    StringMap teamRoles_;
    bool ready_ = false;
    bool textEnabled_ = true;
    bool jsonEnabled_ = false;
    bool gameLogEnabled_ = true; // a game log per session beside the text files
    QString jsonPath_;
    QString jsonFormat_ = QStringLiteral("json");
    bool selectionRequired_ = false;
    bool outputWarning_ = false;
    bool selectionRestored_ = false;
    QString appearance_ = QStringLiteral("system");
    QString connectedPort_;
    QHash<QString, QSet<QString>> fieldsHeard_; // candidate id → fields seen live
    bool autoReconnect_ = true;
    int reconnectGiveUpMinutes_ = 10;
    bool reconnecting_ = false;
    QString receiverBack_;
    QStringList gameEvents_;
    QString periodScores_;
};

} // namespace tg
