/*
 * Drives the companion window from both ends with fakes in place of the service and the file
 * dialogs. A test feeds JSON states into a CompanionModel, reads the CompanionView back through
 * the object names of its widgets, and checks clicks and keys by the commands that land in the
 * fake service's `sent` list. Rules and texts that CompanionView and ValueCardsPanel offer as
 * static functions are tested on bare models, without any widget. Within a test the model keeps
 * what earlier states and edits left in it, so the order of the steps is part of what is tested.
 */
#include "app/ui/panels/CompanionView.h"

#include "app/ui/model/CompanionModel.h"
#include "app/ui/widgets/FieldCard.h"
#include "app/ui/widgets/NoticeBox.h"
#include "app/ui/panels/OutputsPanel.h"
#include "app/ui/widgets/SegmentedPicker.h"
#include "app/ui/widgets/SymbolLabel.h"
#include "app/ui/panels/ValueCardsPanel.h"

#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/QtPrinting.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QMenu>
#include <QCheckBox>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using nlohmann::json;
using tg::CompanionModel;
using tg::CompanionView;

namespace {

// Has the form channel, PAN in hex, radio address, and agrees with the fields candidate() fills
// in: channel 15 and PAN 171, which is 00ab.
const std::string clockKey = "15|00ab|00:12:4b:00:01:02:03:04";

// The source, PAN and channel stay the same whatever id is passed, so two rows made here differ in
// the window only by id, packet count and signal strength. A test that has to tell them apart must
// look at the id.
json candidate(const std::string& id, int packets, std::optional<int> rssi = std::nullopt) {
    json row{{"id", id}, {"source", "00:12:4b:00:01:02:03:04"}, {"pan", 171}, {"channel", 15}, {"packets", packets}};
    // Without a value the key is left out rather than set to null, which is how a row with no
    // signal reading looks to the model.
    if (rssi) row["rssi"] = *rssi;
    return row;
}

// A state merged over an idle, ready default.
json state(const json& changes = json::object()) {
    // update() replaces whole top-level keys, so a nested object such as "values" or "settings" in
    // the changes stands as given and is not merged with anything. A key that neither side names
    // is absent from the state.
    json base{{"mode", "idle"}, {"running", false}, {"writing", false}, {"packets", 0}};
    base.update(changes);
    return base;
}

// The order of the fields matters: the model takes the service and the dialogs, and the view holds
// on to the model, so each must be built after what it uses. Destruction runs the other way round,
// and the view goes before its model.
struct ViewTest : ::testing::Test {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    std::shared_ptr<FakeDialogs::Log> dialogs = std::make_shared<FakeDialogs::Log>();
    double clock = 100; // the monotonic clock of the operator's taps
    // The last entry captures `this` and reads `clock` when it is called, so a test moves time by
    // assigning to the field. The home folder given here is where the expected default paths under
    // /home/op/Documents come from.
    CompanionModel model{service, std::make_unique<FakeDialogs>(dialogs),
                         {QStringLiteral("/home/op"), {}, nullptr, {}, [this] { return clock; }}};
    CompanionView view{model};

    // A name that is missing, or that belongs to another widget type, records a failure with the
    // name in it but still returns null, because EXPECT does not end the test. Callers use the
    // result at once, so a renamed widget shows up here first.
    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Qt counts a widget as disabled when a parent is disabled, so this also notices a lock that
    // was put on the row or page around the control.
    bool enabled(const char* name) { return find(name)->isEnabled(); }
    // Asks isHidden() and not isVisible(), because no test here shows the window and isVisible()
    // would be false throughout. Unlike enabled(), it looks at the widget's own flag alone: a
    // child of a hidden page still counts as shown, so ask about the page itself.
    bool shown(const char* name) { return !find(name)->isHidden(); }
    // Tries a label first and without an expectation, since a button's name would otherwise record
    // a failure. A name that is neither falls through to find(), which reports it.
    QString text(const char* name) {
        if (auto* label = view.findChild<QLabel*>(QString::fromLatin1(name))) return label->text();
        return find<QAbstractButton>(name)->text();
    }
    QString badge() { return find<tg::SymbolLabel>("statusBadge")->text(); }
    // Returns null without recording a failure when no card has that id; the ids are those of the
    // output fields, such as "clock" or "dark_score".
    tg::FieldCard* card(const char* id) { return view.findChild<tg::FieldCard*>(QStringLiteral("card_") + id); }
    // Lists the entries in display order and includes a placeholder entry if there is one, so the
    // counts in the tests depend on whether a placeholder is offered.
    QStringList items(const char* combo) {
        QStringList list;
        auto* box = find<QComboBox>(combo);
        for (int i = 0; i < box->count(); ++i) list << box->itemText(i);
        return list;
    }
};

} // namespace

// Each row switches off the strongest condition that the row before still had, so the order is
// proven pair by pair: a required selection beats the output warning, the warning beats writing,
// and preview is what remains.
TEST_F(ViewTest, HeaderBadgeTakesTheFirstMatchingCondition) {
    const struct {
        bool selectionRequired, outputWarning, writing;
        const char* text;
        const char* symbol;
    } cases[] = {
        {true, true, true, "Select Pool Scoreboard", "exclamationmark.triangle.fill"},
        {false, true, true, "File output is off", "exclamationmark.triangle.fill"},
        {false, false, true, "Writing outputs", "checkmark.circle.fill"},
        {false, false, false, "Preview only", "eye"},
    };
    // The same view takes all four states in turn, so the badge must also let go of its earlier
    // text and symbol.
    for (const auto& c : cases) {
        model.receive(state({{"selection_required", c.selectionRequired},
                             {"output_warning", c.outputWarning},
                             {"writing", c.writing}}));
        EXPECT_EQ(badge(), QString::fromUtf8(c.text));
        EXPECT_EQ(find<tg::SymbolLabel>("statusBadge")->symbol(), QString::fromUtf8(c.symbol));
    }
}

// The first state raises both the selection flag and the output warning, and the selection message
// must win. Its note then depends on the mode: a loaded capture still has to be played, so the
// replay text mentions Play.
TEST_F(ViewTest, NoticeBoxPrefersTheSelectionMessage) {
    auto* notice = find<tg::NoticeBox>("notice");
    model.receive(state({{"mode", "live"}, {"running", true}, {"selection_required", true}, {"output_warning", true}}));
    EXPECT_FALSE(notice->isHidden());
    EXPECT_EQ(notice->title(), QStringLiteral("Select Pool Scoreboard"));
    EXPECT_EQ(notice->note(),
              QStringLiteral("Select one pool scoreboard below to show values and enable file output."));

    model.receive(state({{"mode", "replay"}, {"selection_required", true}}));
    EXPECT_EQ(notice->note(), QStringLiteral("Capture loaded. Select one pool scoreboard below, then press Play to "
                                             "preview its values."));

    model.receive(state({{"mode", "live"}, {"running", true}, {"output_warning", true}}));
    EXPECT_EQ(notice->title(), QStringLiteral("File output is off — preview only"));
    EXPECT_EQ(notice->note(), CompanionView::outputWarningMessage(QStringLiteral("live")));

    // The default state names neither flag, and a flag that is absent counts as off, so the box
    // has nothing left to say and hides.
    model.receive(state());
    EXPECT_TRUE(notice->isHidden());
}

// The sentence about the raw capture belongs to live reception alone; replay and idle both get the
// bare base text, so a new mode should not pick it up by accident.
TEST(OutputWarningMessage, MentionsTheRawCaptureOnlyWhenLive) {
    const QString base = QStringLiteral("Incoming values are not being written to text or JSON files. Enable an output "
                                        "below and click Start Writing, or continue previewing.");
    EXPECT_EQ(CompanionView::outputWarningMessage(QStringLiteral("live")),
              base + QStringLiteral(" Raw receiver capture is still being recorded separately."));
    EXPECT_EQ(CompanionView::outputWarningMessage(QStringLiteral("replay")), base);
    EXPECT_EQ(CompanionView::outputWarningMessage(QStringLiteral("idle")), base);
}

// Walks one receiver through its stages: ready with no packets, packets but no scoreboard, then a
// scoreboard found, which hides the box. The whole section goes once the receiver is no longer
// ready, although packets and the candidate are still in the state.
TEST_F(ViewTest, ReceptionDiagnosticsFollowThePacketCount) {
    auto* box = find<tg::NoticeBox>("diagnosticsNotice");
    const json live{{"mode", "live"}, {"running", true}, {"receiver_ready", true}};
    model.receive(state(live));
    EXPECT_TRUE(shown("diagnostics"));
    EXPECT_EQ(box->title(), QStringLiteral("Linkfob connected · No radio packets yet"));
    EXPECT_EQ(box->symbol(), QStringLiteral("antenna.radiowaves.left.and.right"));
    EXPECT_FALSE(shown("lastPacket"));

    // A copy that is changed step by step, so each later state keeps what the earlier ones had and
    // differs in the one point under test.
    auto traffic = live;
    traffic["packets"] = 1;
    // The age is cut to whole seconds, not rounded: 2.9 reads as "2 s ago".
    traffic["last_radio_packet_age"] = 2.9;
    model.receive(state(traffic));
    EXPECT_EQ(box->title(), QStringLiteral("Radio traffic received · No supported scoreboard decoded"));
    EXPECT_EQ(box->symbol(), QStringLiteral("exclamationmark.triangle"));
    EXPECT_EQ(text("lastPacket"), QStringLiteral("Last radio packet 2 s ago · 1 packets received"));

    traffic["candidates"] = json::array({candidate(clockKey, 1)});
    model.receive(state(traffic));
    EXPECT_TRUE(box->isHidden());

    traffic["receiver_ready"] = false;
    model.receive(state(traffic));
    EXPECT_FALSE(shown("diagnostics"));
}

// Two different radio texts mean the same to the operator and become one wording; a text that
// reports real activity passes through unchanged.
TEST(RadioText, AReceiverThatIsNotThereReadsAsNotConnected) {
    EXPECT_EQ(CompanionView::radioText(QStringLiteral("Receiver disconnected")),
              QStringLiteral("Linkfob Not Connected"));
    EXPECT_EQ(CompanionView::radioText(QStringLiteral("Not connected")), QStringLiteral("Linkfob Not Connected"));
    EXPECT_EQ(CompanionView::radioText(QStringLiteral("Scanning · Channel 11 · Queue drops 0")),
              QStringLiteral("Scanning · Channel 11 · Queue drops 0"));
}

// The button has two roles. To connect it needs a first state and a receiver that is on the list
// for the chosen transport; to disconnect it needs only a running receiver.
TEST_F(ViewTest, ConnectNeedsAReadyServiceAndAChosenReceiver) {
    const json receivers = json::array({{{"id", "AA11"}, {"label", "Kestrin-1"}}});
    const json ports = json::array({{{"path", "/dev/ttyACM0"}, {"label", "Linkfob"}}});
    EXPECT_FALSE(enabled("connectButton")); // no state yet

    // The transport is set before the list arrives. No port is ever picked by hand here, so the
    // button can be enabled only because the model takes the listed one itself.
    model.setTransport(QStringLiteral("usb"));
    model.receive(state({{"ports", ports}}));
    EXPECT_TRUE(enabled("connectButton"));
    EXPECT_EQ(text("connectButton"), QStringLiteral("Connect Linkfob"));
    // An empty list takes the chosen port away again, and the picker is left with one entry that
    // says so instead of standing empty.
    model.receive(state({{"ports", json::array()}}));
    EXPECT_FALSE(enabled("connectButton"));
    EXPECT_EQ(items("usbPicker"), QStringList{QStringLiteral("Linkfob Not Connected")});

    model.setTransport(QStringLiteral("bluetooth"));
    EXPECT_TRUE(shown("bluetoothControls"));
    EXPECT_FALSE(shown("usbControls"));
    model.receive(state({{"bluetooth_receivers", receivers}}));
    // The single listed receiver was chosen without a pick, as with the USB port above.
    EXPECT_EQ(model.bluetoothReceiver(), QStringLiteral("AA11"));
    EXPECT_TRUE(enabled("connectButton"));
    EXPECT_EQ(items("bluetoothPicker"), (QStringList{QStringLiteral("Choose a Linkfob"), QStringLiteral("Kestrin-1")}));
    // An id that is not on the list does not count as a choice, even though it is not empty.
    model.setBluetoothReceiver(QStringLiteral("gone"));
    EXPECT_FALSE(enabled("connectButton"));

    // The chosen receiver is still the unlisted one and the state lists none, yet the button
    // works: stopping must not depend on the choice that starting needs.
    model.receive(state({{"mode", "live"}, {"running", true}}));
    EXPECT_TRUE(enabled("connectButton"));
    EXPECT_EQ(text("connectButton"), QStringLiteral("Disconnect"));
    find<QPushButton>("connectButton")->click();
    EXPECT_EQ(service->sent.back(), (json{{"action", "stop"}}));
}

// What is being received may not change under a running receiver, so the input, the connection and
// the capture folder row lock together and open again with the idle state.
TEST_F(ViewTest, ReceiverPickersAreLockedWhileRunning) {
    model.setTransport(QStringLiteral("usb"));
    model.receive(state({{"ports", json::array({{{"path", "/dev/ttyACM0"}, {"label", "A"}}})}}));
    for (const auto* name : {"inputPicker", "connectionPicker", "usbPicker", "captureRow"})
        EXPECT_TRUE(enabled(name)) << name;
    model.receive(state({{"mode", "live"}, {"running", true}}));
    for (const auto* name : {"inputPicker", "connectionPicker", "usbPicker", "captureRow"})
        EXPECT_FALSE(enabled(name)) << name;

    // Switched in the model, since the picker itself is locked; the running state received above
    // still holds, and so the Bluetooth controls must come up locked.
    model.setTransport(QStringLiteral("bluetooth"));
    EXPECT_FALSE(enabled("bluetoothPicker"));
    EXPECT_FALSE(enabled("findButton"));
    model.receive(state());
    EXPECT_TRUE(enabled("bluetoothPicker"));
    find<QPushButton>("findButton")->click();
    EXPECT_EQ(service->sent.back(), (json{{"action", "bluetooth_scan"}}));
}

// Follows a capture from none, to loaded, to a second one being loaded, to playing. The load is
// over when a state arrives whose completed action is "load_replay", not when the dialog closes.
TEST_F(ViewTest, PlayNeedsACaptureAndNoLoadInFlight) {
    model.setSourceTab(QStringLiteral("replay"));
    EXPECT_TRUE(shown("replayPage"));
    EXPECT_FALSE(shown("receiverPage"));
    model.receive(state());
    EXPECT_FALSE(enabled("playButton"));
    EXPECT_EQ(text("replayFile"), QStringLiteral("Choose a .pcap recording to preview at home"));

    model.receive(state({{"mode", "replay"}, {"replay_path", "/r.pcap"}}));
    EXPECT_TRUE(enabled("playButton"));
    EXPECT_EQ(text("replayFile"), QStringLiteral("/r.pcap"));

    // The fake dialog hands out queued answers, so this one must be in place before the click that
    // opens it.
    dialogs->answers.push_back(QStringLiteral("/s.pcap"));
    find<QPushButton>("openCaptureButton")->click();
    // The first capture is still the model's replay path at this point, so it is the load in
    // flight that blocks Play, and with it the other controls that would act on the old capture.
    EXPECT_FALSE(enabled("playButton"));
    EXPECT_FALSE(enabled("openCaptureButton"));
    EXPECT_FALSE(enabled("speedPicker"));
    EXPECT_FALSE(enabled("inputPicker"));
    EXPECT_FALSE(enabled("candidatePicker"));
    EXPECT_EQ(text("replayFile"), QStringLiteral("Loading capture and discovering clocks…"));

    // The state that completes the load also says it is running, so the same button now means Stop
    // and stays enabled while opening another capture is locked.
    model.receive(state({{"mode", "replay"}, {"replay_path", "/s.pcap"}, {"completed_action", "load_replay"},
                         {"running", true}}));
    EXPECT_TRUE(enabled("playButton"));
    EXPECT_EQ(text("playButton"), QStringLiteral("Stop"));
    EXPECT_FALSE(enabled("openCaptureButton"));
}

// Start needs a running source, a selected scoreboard with at least one packet, and one kind of
// output switched on. The steps take away or give back one of these at a time.
TEST_F(ViewTest, StartWritingNeedsASelectedClockWithPacketsAndAnOutput) {
    const auto selected = [&](int packets, const json& more = json::object()) {
        json changes{{"mode", "live"}, {"running", true}, {"selected", clockKey},
                     {"candidates", json::array({candidate(clockKey, packets)})}};
        // The extra changes go in last, so that they can override the defaults above; {"running",
        // false} relies on this.
        changes.update(more);
        return state(changes);
    };
    model.receive(selected(0));
    EXPECT_FALSE(enabled("writeButton"));
    model.receive(selected(5));
    EXPECT_TRUE(enabled("writeButton"));
    EXPECT_EQ(text("writeButton"), QStringLiteral("Start Writing"));

    // With text off and JSON not yet on there is no output left, which blocks Start although
    // packets are coming in. Either kind alone is enough, as the JSON switch then shows.
    model.setTextEnabled(false);
    EXPECT_FALSE(enabled("writeButton"));
    model.setJsonEnabled(true);
    EXPECT_TRUE(enabled("writeButton"));

    model.receive(selected(5, {{"running", false}})); // the receiver was lost
    EXPECT_FALSE(enabled("writeButton"));

    // Zero packets would block a start, but while writing the button is Stop and must stay usable,
    // whatever has become of the reception.
    model.receive(selected(0, {{"writing", true}}));
    EXPECT_TRUE(enabled("writeButton"));
    EXPECT_EQ(text("writeButton"), QStringLiteral("Stop Writing"));
    EXPECT_EQ(text("writeCaption"), QStringLiteral("Complete files are replaced atomically when values change."));
    find<QPushButton>("writeButton")->click();
    EXPECT_EQ(service->sent.back(), (json{{"action", "stop_writing"}}));
}

// Before writing, two groups hang on the switches: the path row, folder button and game log need
// text output, the recording row needs JSON. Writing then locks the controls checked here, with
// the delay row as the one exception.
TEST_F(ViewTest, OutputControlsAreLockedWhileWriting) {
    // These rows stay enabled in an idle window whichever outputs are on. The delay row is in the
    // list for that first check and is skipped in the second one.
    const char* always[] = {"useDocumentsButton", "textToggle", "jsonToggle", "formatRow", "delayRow", "staleRow"};
    model.receive(state());
    for (const auto* name : always) EXPECT_TRUE(enabled(name)) << name;
    EXPECT_TRUE(enabled("pathRow_clock"));
    EXPECT_TRUE(enabled("chooseFolderButton"));
    EXPECT_TRUE(enabled("gameLogToggle"));
    EXPECT_FALSE(enabled("recordingRow")); // recording is off

    model.setTextEnabled(false);
    model.setJsonEnabled(true);
    EXPECT_FALSE(enabled("pathRow_clock"));
    EXPECT_FALSE(enabled("chooseFolderButton"));
    EXPECT_FALSE(enabled("gameLogToggle")) << "its files go beside the text files";
    EXPECT_TRUE(enabled("recordingRow"));

    // JSON is still on from the step above, so the recording row can only be locked by the writing
    // itself.
    model.receive(state({{"writing", true}}));
    for (const auto* name : always) {
        // Compared as a std::string because both sides are plain character pointers, and == on
        // those would compare addresses instead of letters.
        if (std::string(name) != "delayRow") {
            EXPECT_FALSE(enabled(name)) << name;
        }
    }
    EXPECT_FALSE(enabled("recordingRow"));
    EXPECT_TRUE(enabled("delayRow")) << "the delay may change on air, by a deliberate act";
}

// Runs through the three ways to change a delay on air, one after the other on the same form: 1000
// is loaded, 1200 typed, 1160 reached by nudges and 1240 accepted. Each part starts from the value
// the previous one left.
TEST_F(ViewTest, OnAirTheDelayChangesOnlyWithEnterANudgeOrAnAcceptedProposal) {
    model.receive(state({{"mode", "live"}, {"running", true}, {"writing", true}, {"settings", {{"video_sync_delay_ms", 1000}}}}));
    auto* field = find<QLineEdit>("delayField");
    // A count to compare with rather than an empty list, so the check holds whatever was sent
    // before the typing began.
    const auto sent = service->sent.size();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("1200"));
    EXPECT_EQ(service->sent.size(), sent) << "typing alone changes nothing on air";
    EXPECT_EQ(model.videoSyncDelayMS(), 1000);
    EXPECT_EQ(field->text(), QStringLiteral("1200"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(service->sent.back(), (json{{"action", "video_sync_delay"}, {"video_sync_delay_ms", 1200}}));

    // One frame at 30 fps, up and down, then at 25 fps.
    const struct {
        const char* button;
        const char* rate;
        double expected;
    } nudges[] = {{"delayUpButton", "30", 1233}, {"delayUpButton", "30", 1267}, {"delayDownButton", "30", 1233},
                  {"delayDownButton", "25", 1200}, {"delayDownButton", "25", 1160}};
    // Each nudge starts from the result of the row before and lands on a whole number of frames.
    // At 30 fps 1200 ms is 36 frames, so up gives 37 (1233.3, sent as 1233) and then 38 (1266.7,
    // sent as 1267). At 25 fps a frame is 40 ms and 1233 lies between 30 and 31 frames, so down
    // gives 30 (1200) and then 29 (1160).
    for (const auto& n : nudges) {
        auto* rate = find<QComboBox>("frameRatePicker");
        rate->setCurrentIndex(rate->findData(QString::fromLatin1(n.rate)));
        find<QPushButton>(n.button)->click();
        EXPECT_EQ(service->sent.back(), (json{{"action", "video_sync_delay"}, {"video_sync_delay_ms", n.expected}}))
            << n.button << " at " << n.rate;
    }

    // Tapping: five taps, each 1.24 s after a shot clock change (give or take 20 ms), bring
    // a proposal; Escape drops it and nothing was sent.
    std::vector<double> changes;
    // Gives 200, 203 and so on up to 221 s. The first tap, at 201.26, has just one change before
    // it, so no earlier one can be mistaken for the one it answers.
    for (int k = 0; k < 8; ++k) changes.push_back(200.0 + 3.0 * k);
    // This state carries no settings, and the delay in the form must survive it: 1160 is still
    // expected after the Escape below.
    model.receive(state({{"mode", "live"}, {"running", true}, {"writing", true}, {"shot_clock_changes", changes}}));
    auto* tap = find<QPushButton>("tapDelayButton");
    const auto before = service->sent.size();
    // The clock is set before the key goes down, because the model asks for the time while it
    // handles the tap. The focus is put on the button each time so that Space reaches it.
    auto tapAt = [&](double at) {
        clock = at;
        tap->setFocus();
        QTest::keyPress(tap, Qt::Key_Space);
        QTest::keyRelease(tap, Qt::Key_Space);
    };
    tapAt(199.0); // starts
    EXPECT_TRUE(model.calibrating());
    // The errors have a mean and a median of zero, so 1,240 ms is the middle of the five delays
    // whichever way it is taken.
    const double noise[] = {0.02, -0.01, 0.0, 0.01, -0.02};
    for (int k = 0; k < 5; ++k) {
        // Checked before each tap, so the last round shows that four matched taps are not enough
        // and the fifth brings the proposal.
        EXPECT_FALSE(shown("acceptTapDelayButton")) << k;
        tapAt(changes[k] + 1.24 + noise[k]);
    }
    EXPECT_TRUE(shown("acceptTapDelayButton"));
    EXPECT_EQ(text("acceptTapDelayButton"), QString::fromUtf8("Use 1,240 ms ± 10 ms"));
    QTest::keyClick(tap, Qt::Key_Escape);
    EXPECT_FALSE(model.calibrating());
    EXPECT_FALSE(shown("acceptTapDelayButton"));
    // Counted from before the first tap: neither the taps, nor the proposal, nor the Escape may
    // send anything, and the delay stays at what the nudges left.
    EXPECT_EQ(service->sent.size(), before);
    EXPECT_EQ(model.videoSyncDelayMS(), 1160);

    // Again, accepted this time: set like a typed value.
    tapAt(199.0);
    // The same taps work a second time although the clock has gone back from about 213 s to 199 s,
    // so nothing of the dropped calibration may be kept.
    for (int k = 0; k < 5; ++k) tapAt(changes[k] + 1.24 + noise[k]);
    find<QPushButton>("acceptTapDelayButton")->click();
    EXPECT_EQ(service->sent.back(), (json{{"action", "video_sync_delay"}, {"video_sync_delay_ms", 1240}}));
    EXPECT_EQ(model.videoSyncDelayMS(), 1240);
    EXPECT_FALSE(model.calibrating());
}

// Covers the rule behind the write button without a window: a selection that is not listed, a
// listed one with no packets, a load in flight and a live receiver that is not running each refuse
// it.
TEST(CanWrite, NeedsTheSelectedCandidateToHavePackets) {
    const struct {
        json state;
        bool loading;
        bool expected;
    } cases[] = {
        {{{"mode", "replay"}, {"selected", "a"}, {"candidates", json::array({candidate("a", 3)})}}, false, true},
        {{{"mode", "replay"}, {"selected", "a"}, {"candidates", json::array({candidate("a", 0)})}}, false, false},
        {{{"mode", "replay"}, {"selected", "b"}, {"candidates", json::array({candidate("a", 3)})}}, false, false},
        {{{"mode", "replay"}, {"selected", "a"}, {"candidates", json::array({candidate("a", 3)})}}, true, false},
        {{{"mode", "live"}, {"running", false}, {"selected", "a"}, {"candidates", json::array({candidate("a", 3)})}},
         false, false},
        {{{"mode", "live"}, {"running", true}, {"selected", "a"}, {"candidates", json::array({candidate("a", 3)})}},
         false, true},
    };
    auto log = std::make_shared<FakeDialogs::Log>();
    for (const auto& c : cases) {
        // A new model for each row, so a load started for one case cannot hold back the next. It
        // has no service, which is enough here because the rule is read from the model alone.
        CompanionModel fresh(nullptr, std::make_unique<FakeDialogs>(log));
        // The load is started before the state arrives, and that state reports no completed
        // action, so the load is still in flight when the rule is asked. The queued answer is what
        // makes chooseReplay() go through.
        if (c.loading) {
            log->answers.push_back(QStringLiteral("/x.pcap"));
            fresh.chooseReplay();
        }
        fresh.receive(c.state);
        EXPECT_EQ(CompanionView::canWrite(fresh), c.expected) << c.state.dump() << " loading " << c.loading;
    }
}

// The rows run from the strongest rule to the weakest. A scoreboard with no packets beats a live
// value; a live field is fresh, or blank when it has no value, with the period showing the phase
// instead; a stale one depends on the field, since clocks read "Stale" while scores and the period
// read as held. What is neither live nor stale waits for a selection.
TEST(FieldStatus, FirstMatchingRuleWins) {
    // Picked by position, so the order of outputFields is relied on here; moving an entry there
    // would set the cases below against the wrong field.
    const auto& shot = tg::outputFields[0];
    const auto& clock = tg::outputFields[1];
    const auto& light = tg::outputFields[2];
    const auto& period = tg::outputFields[4];
    const struct {
        const tg::OutputField& field;
        json state;
        const char* status;
    } cases[] = {
        {clock, {{"mode", "replay"}, {"selected", "a"}, {"candidates", json::array({candidate("a", 0)})},
                 {"freshness", {{"clock", "live"}}}, {"values", {{"clock", "5:00"}}}},
         "Waiting for this clock's packets"},
        {clock, {{"freshness", {{"clock", "live"}}}, {"values", {{"clock", "5:00"}}}}, "Fresh"},
        {clock, {{"freshness", {{"clock", "live"}}}}, "Blank on scoreboard"},
        {period, {{"freshness", {{"period", "live"}}}, {"phase", "halftime"}}, "Halftime"},
        {period, {{"freshness", {{"period", "live"}}}, {"phase", "HALF time"}}, "Half Time"},
        {period, {{"freshness", {{"period", "live"}}}, {"phase", "break"}, {"values", {{"period", "2"}}}}, "Fresh"},
        {clock, {{"freshness", {{"clock", "stale"}}}, {"values", {{"clock", "5:00"}}}}, "Stale"},
        {shot, {{"freshness", {{"shotclock", "stale"}}}}, "Stale"},
        {period, {{"freshness", {{"period", "stale"}}}, {"phase", "halftime"}}, "Held · Halftime"},
        {period, {{"freshness", {{"period", "stale"}}}, {"phase", "halftime"}, {"values", {{"period", "2"}}}},
         "Held last value"},
        {light, {{"freshness", {{"light_score", "stale"}}}, {"values", {{"light_score", "4"}}}}, "Held last value"},
        {light, {{"freshness", {{"light_score", "stale"}}}}, "Not received"},
        {light, {{"freshness", {{"light_score", "unselected"}}}}, "Waiting for selection"},
        {light, json::object(), "Waiting for selection"},
        {light, {{"selection_required", true}}, "Choose a clock above"},
    };
    for (const auto& c : cases) {
        // A new model for each row, because a model remembers which fields it has heard, as the
        // next test shows, and a shared one would let rows influence each other.
        CompanionModel model(nullptr, std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()));
        model.receive(c.state);
        EXPECT_EQ(CompanionView::fieldStatus(model, c.field), QString::fromUtf8(c.status))
            << c.field.id << " " << c.state.dump();
    }
}

// A scoreboard whose layout never carries a field (one that sends only clocks) says
// so on that card once enough of its packets have been heard, instead of "Not received"
// or "Stale" for ever; a field heard even once keeps the usual words.
TEST(FieldStatus, AFieldTheScoreboardNeverSendsSaysSo) {
    // The same stale field changes its wording with the packet count: 10 packets are too few to
    // judge and 500 are enough. What has been heard is remembered for the selected scoreboard, so
    // the history matters as much as the latest state.
    const auto& clock = tg::outputFields[1];
    const auto& light = tg::outputFields[2];
    CompanionModel model(nullptr, std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()));
    // All calls go to one model and stay on scoreboard "a", so its record of heard fields builds
    // up from call to call. Values left out are sent as an empty object.
    const auto heard = [&](int packets, json freshness, json values = json::object()) {
        model.receive({{"mode", "live"}, {"running", true}, {"selected", "a"},
                       {"candidates", json::array({candidate("a", packets)})}, {"freshness", freshness},
                       {"values", values}});
    };
    heard(10, {{"clock", "live"}, {"light_score", "stale"}}, {{"clock", "5:00"}});
    EXPECT_EQ(CompanionView::fieldStatus(model, light), QStringLiteral("Not received")) << "too early to say";
    heard(500, {{"clock", "live"}, {"light_score", "stale"}}, {{"clock", "4:59"}});
    EXPECT_EQ(CompanionView::fieldStatus(model, light), QStringLiteral("Not sent by this scoreboard"));
    EXPECT_EQ(CompanionView::fieldStatus(model, clock), QStringLiteral("Fresh"));
    // The clock has no value in this state and 600 packets would be enough to call it never sent;
    // that it was live in the first two states is what keeps it at "Stale".
    heard(600, {{"clock", "stale"}, {"light_score", "stale"}});
    EXPECT_EQ(CompanionView::fieldStatus(model, clock), QStringLiteral("Stale")) << "it was heard before";
    // The text "[STALE]" arrives as the field's value, yet it must not count as having heard the
    // field.
    heard(700, {{"light_score", "stale"}}, {{"light_score", "[STALE]"}});
    EXPECT_EQ(CompanionView::fieldStatus(model, light), QStringLiteral("Not sent by this scoreboard"));
    // Another scoreboard is judged on its own packets.
    model.receive({{"mode", "live"}, {"running", true}, {"selected", "b"},
                   {"candidates", json::array({candidate("a", 600), candidate("b", 900)})},
                   {"freshness", {{"light_score", "live"}, {"clock", "stale"}}}, {"values", {{"light_score", "3"}}}});
    // Both answers turn round with the scoreboard: "b" sends the score that "a" never did, and the
    // clock heard from "a" does not help "b", whose own 900 packets are enough to say so.
    EXPECT_EQ(CompanionView::fieldStatus(model, light), QStringLiteral("Fresh"));
    EXPECT_EQ(CompanionView::fieldStatus(model, clock), QStringLiteral("Not sent by this scoreboard"));
}

// Fractions are dropped, never rounded up: 3725.9 s is 1 h 2 min 5 s, and 59.999 stays at 59.
// Negative values and NaN read as zero, and hours run on past two digits' padding without a
// leading zero.
TEST(ReplayTime, WholeSecondsAsHoursMinutesSeconds) {
    const std::pair<double, const char*> cases[] = {
        {3725.9, "1:02:05"}, {-4, "0:00:00"}, {0, "0:00:00"}, {59.999, "0:00:59"}, {36000, "10:00:00"},
        {std::nan(""), "0:00:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(CompanionView::replayTime(seconds), QString::fromUtf8(text)) << seconds;
}

// An empty value and a missing one look alike on a card: the dark score is sent as an empty
// string, the period not at all, and both show a dash. A field without a team role gets an empty
// role, not a placeholder.
TEST_F(ViewTest, FieldCardsShowValuesRolesAndFreshness) {
    model.receive(state({{"values", {{"clock", "7:42"}, {"dark_score", ""}}},
                         {"freshness", {{"clock", "live"}, {"dark_score", "stale"}}},
                         {"team_roles", {{"dark_score", "Home"}}}}));
    EXPECT_EQ(card("clock")->value(), QStringLiteral("7:42"));
    EXPECT_TRUE(card("clock")->live());
    EXPECT_EQ(card("clock")->status(), QStringLiteral("Fresh"));
    EXPECT_EQ(card("dark_score")->value(), QStringLiteral("—"));
    EXPECT_FALSE(card("dark_score")->live());
    EXPECT_EQ(card("dark_score")->role(), QStringLiteral("Home"));
    EXPECT_EQ(card("clock")->role(), QString());
    EXPECT_EQ(card("period")->value(), QStringLiteral("—"));
}

// The placeholder is there as long as nothing listed is selected, and goes once the service
// reports a selection, which shifts the indexes of the real entries by one.
TEST_F(ViewTest, CandidatePickerOffersAPlaceholderOnlyWithoutAListedSelection) {
    model.receive(state({{"mode", "live"}, {"running", true}, {"selection_required", true},
                         {"candidates", json::array({candidate("a", 1), candidate("b", 0, -70)})}}));
    EXPECT_EQ(items("candidatePicker").first(), QStringLiteral("Choose a pool scoreboard…"));
    EXPECT_EQ(items("candidatePicker").size(), 3);
    EXPECT_TRUE(shown("multipleScoreboards"));
    EXPECT_FALSE(shown("candidateStatus"));

    auto* picker = find<QComboBox>("candidatePicker");
    // setCurrentIndex() does not emit activated(), the signal Qt sends when a user picks an entry,
    // so the pick is completed by hand. Index 2 is "b", as the placeholder holds index 0.
    picker->setCurrentIndex(2);
    emit picker->activated(2);
    EXPECT_EQ(service->sent.back(), (json{{"action", "select"}, {"id", "b"}}));
    EXPECT_EQ(picker->currentIndex(), 0); // still shows the service's selection until it answers

    model.receive(state({{"mode", "live"}, {"running", true}, {"selected", "b"}, {"selection_restored", true},
                         {"freshness", {{"clock", "live"}}},
                         {"candidates", json::array({candidate("a", 1), candidate("b", 0, -70)})}}));
    EXPECT_EQ(items("candidatePicker").size(), 2);
    // Listed by a short id, clock and score; the radio identity in the tooltip and the accessible description.
    EXPECT_EQ(picker->currentText(), QStringLiteral("Board 0304 · Ch 15 · –:––"));
    EXPECT_EQ(picker->itemData(picker->currentIndex(), Qt::ToolTipRole).toString(),
              QStringLiteral("00:12:4b:00:01:02:03:04 · Ch 15 · PAN 00AB"));
    EXPECT_EQ(picker->accessibleDescription(), QStringLiteral("Radio identity: 00:12:4b:00:01:02:03:04 · Ch 15 · PAN 00AB"));
    // Both entries have the same text, because candidate() gives them the same radio identity, so
    // only the id stored with the entry can tell which one is current.
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("b"));
    EXPECT_EQ(text("candidateStatus"), QStringLiteral("Syncwell Active"));
    EXPECT_TRUE(shown("savedSelection"));
    EXPECT_EQ(text("rssi"), QStringLiteral("-70 dBm"));

    // This state has no signal reading and no restored selection, so both of those must disappear
    // again rather than keep their last contents.
    model.receive(state({{"mode", "replay"}, {"selected", "b"},
                         {"candidates", json::array({candidate("a", 1), candidate("b", 0)})}}));
    EXPECT_EQ(text("candidateStatus"), QStringLiteral("Ready in capture"));
    EXPECT_FALSE(shown("rssi"));
    EXPECT_FALSE(shown("savedSelection"));
}

// "Not set" is offered as a third option until the service reports a home team; after that it
// cannot be chosen again, as the option is gone.
TEST_F(ViewTest, HomeTeamNotSetDisappearsOnceATeamIsChosen) {
    auto* picker = find<tg::SegmentedPicker>("homeTeamPicker");
    EXPECT_FALSE(picker->isEnabled()); // until the first state
    model.receive(state());
    EXPECT_TRUE(picker->isEnabled());
    EXPECT_EQ(picker->options().size(), 3);
    EXPECT_EQ(picker->current(), QString());
    EXPECT_EQ(text("homeTeamCaption"), QStringLiteral("Choose the home team for this game."));
    EXPECT_FALSE(shown("savedAutomatically"));

    picker->pick(QStringLiteral("dark"));
    EXPECT_EQ(service->sent.back(), (json{{"action", "home_team"}, {"home_team", "dark"}}));
    // Taken after the first pick, so that the next one can be shown to add nothing.
    const auto sent = service->sent.size();
    picker->pick(QString()); // "Not set" sends nothing
    EXPECT_EQ(service->sent.size(), sent);

    // The caption and the shorter list are checked after the service has confirmed the team in a
    // state, not straight after the pick.
    model.receive(state({{"home_team", "dark"}}));
    EXPECT_EQ(picker->options().size(), 2);
    EXPECT_EQ(picker->options().first().first, QStringLiteral("Dark"));
    EXPECT_EQ(picker->current(), QStringLiteral("dark"));
    EXPECT_EQ(text("homeTeamCaption"), QStringLiteral("Home: Dark · Away: Light"));
    EXPECT_TRUE(shown("savedAutomatically"));
}

// The slider counts milliseconds, so 42000 is 42 s, and a seek is sent once, on release. A press
// without a move must send nothing, or a plain click on the handle would make the replay jump back
// to where the handle last stood.
TEST_F(ViewTest, ReleasingTheSliderWithoutMovingItSeeksNothing) {
    model.setSourceTab(QStringLiteral("replay"));
    model.receive(state({{"mode", "replay"}, {"replay_path", "/r.pcap"}, {"replay_duration", 100.0},
                         {"replay_position", 10.0}, {"packets", 5}}));
    auto* slider = find<QSlider>("replaySlider");
    ASSERT_TRUE(slider->isEnabled());
    EXPECT_EQ(text("replayTime"), QStringLiteral("0:00:10 / 0:01:40"));

    slider->setSliderDown(true);
    slider->setSliderDown(false);
    EXPECT_TRUE(service->sent.empty());

    slider->setSliderDown(true);
    // Moved while the slider is down, which Qt treats as a drag; the time label follows the handle
    // though nothing has been sent yet.
    slider->setSliderPosition(42000); // a drag
    EXPECT_EQ(view.scrubPosition(), 42.0);
    EXPECT_EQ(text("replayTime"), QStringLiteral("0:00:42 / 0:01:40"));
    // A state that arrives in the middle of the drag reports 11 s. Were it applied to the handle,
    // the release below would seek to 11 s instead of 42 s.
    model.receive(state({{"mode", "replay"}, {"replay_path", "/r.pcap"}, {"replay_duration", 100.0},
                         {"replay_position", 11.0}, {"packets", 5}}));
    EXPECT_EQ(slider->sliderPosition(), 42000); // the service's position does not pull the handle away
    slider->setSliderDown(false);
    ASSERT_EQ(service->sent.size(), 1u);
    EXPECT_EQ(service->sent.back(), (json{{"action", "seek"}, {"seconds", 42.0}}));
    // The drag is over, so the scrub position is cleared, while the model already holds the new
    // position before any state from the service confirms it.
    EXPECT_EQ(view.scrubPosition(), std::nullopt);
    EXPECT_EQ(model.replayPosition(), 42.0);
}

// One button does both: running decides whether it pauses or resumes, and either command carries
// the speed so that the replay goes on at the chosen pace. Without packets it is disabled, and
// outside replay the whole transport row is hidden.
TEST_F(ViewTest, PauseAndResumeCarryTheSpeed) {
    model.setSourceTab(QStringLiteral("replay"));
    model.setReplaySpeed(10);
    model.receive(state({{"mode", "replay"}, {"running", true}, {"replay_duration", 100.0}, {"packets", 5}}));
    EXPECT_EQ(text("pauseButton"), QStringLiteral("Pause"));
    find<QPushButton>("pauseButton")->click();
    EXPECT_EQ(service->sent.back(), (json{{"action", "pause"}, {"speed", 10.0}}));
    model.receive(state({{"mode", "replay"}, {"replay_duration", 100.0}, {"packets", 5}}));
    find<QPushButton>("pauseButton")->click();
    EXPECT_EQ(service->sent.back(), (json{{"action", "resume"}, {"speed", 10.0}}));
    model.receive(state({{"mode", "replay"}, {"replay_duration", 100.0}, {"packets", 0}}));
    EXPECT_FALSE(enabled("pauseButton"));
    model.receive(state({{"mode", "idle"}}));
    EXPECT_FALSE(shown("replayTransport"));
}

// The port the receiver was on is named after it is unplugged and has left the list,
// not "on USB"; and the dismissed alert gives its place to the notice it covered.
TEST_F(ViewTest, ALostReceiverKeepsItsNameAndTheNoticePlaceHoldsOneNoticeAtATime) {
    // Two states are needed: the first lets the model learn the port while it is listed, the
    // second takes it off the list as it reports the loss. The name in the title can then only
    // come from memory.
    model.setTransport(QStringLiteral("usb"));
    model.receive(state({{"mode", "live"}, {"running", true},
                         {"ports", json::array({{{"path", "/dev/ttyACM9"}, {"label", "Linkfob"}}})}}));
    model.receive(state({{"mode", "live"}, {"radio", "Receiver disconnected"}, {"output_warning", true},
                         {"ports", json::array()}}));
    EXPECT_EQ(model.port(), QString()) << "the list no longer has it";
    EXPECT_EQ(text("alertTitle"), QStringLiteral("Linkfob lost: /dev/ttyACM9"));
    EXPECT_TRUE(shown("alertStrip"));
    EXPECT_FALSE(shown("notice")) << "one at a time in the notice place";
    // The output warning was in the state all along and was merely held back by the alert, so it
    // shows without a new state.
    find<QPushButton>("dismissAlert")->click();
    EXPECT_FALSE(shown("alertStrip"));
    EXPECT_TRUE(shown("notice"));
    EXPECT_EQ(find<tg::NoticeBox>("notice")->title(), QStringLiteral("File output is off — preview only"));
}

// Takes one view through a row of alerts, then through dismissal and return. A message that is not
// an error raises no strip, as the first state shows.
TEST_F(ViewTest, AlertStripNamesWhatIsInvolvedUntilTheCauseGoesOrIsDismissed) {
    model.setTransport(QStringLiteral("usb"));
    const json ports{{"ports", json::array({{{"path", "/dev/ttyACM9"}, {"label", "Linkfob"}}})}};
    json first = state({{"packets", 1234567}, {"message", "Connected."}});
    first.update(ports);
    model.receive(first);
    EXPECT_FALSE(shown("alertStrip"));
    EXPECT_FALSE(shown("showCaptureButton"));
    EXPECT_EQ(text("packets"), QStringLiteral("1,234,567 packets"));

    struct Case {
        json changes;
        QString title, detail, badge;
    };
    const std::vector<Case> cases{
        // A lost receiver names the device, and the header says so loudly.
        {{{"mode", "live"}, {"radio", "Receiver disconnected"}, {"error", "USB receiver disconnected. Capture preserved."}},
         "Linkfob lost: /dev/ttyACM9", "USB receiver disconnected. Capture preserved.", "Linkfob Lost · Not Writing"},
        // A write failure whose text names no file gets the outputs' folder.
        {{{"mode", "live"}, {"running", true}, {"error", "Writing stopped: Cannot create temporary output: Read-only file system"}},
         "Writing stopped",
         "Writing stopped: Cannot create temporary output: Read-only file system (text files in /home/op/Documents)",
         "Writing Stopped"},
        // A text that names its file stands as it is.
        {{{"error", "Cannot replace /x/clock.txt: No space left on device"}},
         "Error", "Cannot replace /x/clock.txt: No space left on device", "Preview only"},
    };
    // The port list is added to every case, so the device stays known and the title can name it.
    // The text of the write failure mentions no file and gets the folder appended; the last case
    // names one and is left as it is.
    for (const auto& c : cases) {
        json changes = c.changes;
        changes.update(ports);
        model.receive(state(changes));
        // Stops the test here when the strip is missing, since the texts below would then be left
        // over from the case before.
        ASSERT_TRUE(shown("alertStrip")) << c.changes;
        EXPECT_EQ(text("alertTitle"), c.title);
        // A hidden detail line counts as empty, so text left in a hidden label cannot pass for a
        // shown one.
        EXPECT_EQ(shown("alertDetail") ? text("alertDetail") : QString(), c.detail);
        EXPECT_EQ(badge(), c.badge);
    }

    // Dismissed, it stays away for that alert, and comes back for the next one.
    find<QPushButton>("dismissAlert")->click();
    EXPECT_FALSE(shown("alertStrip"));
    // The same error arrives again in a new state and stays dismissed; the next state has a
    // different text and brings the strip back.
    model.receive(state({{"error", "Cannot replace /x/clock.txt: No space left on device"}}));
    EXPECT_FALSE(shown("alertStrip"));
    model.receive(state({{"error", "Capture is not a PCAP file."}}));
    EXPECT_TRUE(shown("alertStrip"));
    model.receive(state());
    EXPECT_FALSE(shown("alertStrip")) << "the cause is gone";

    model.receive(state({{"capture", "/c.pcap"}}));
    find<QPushButton>("showCaptureButton")->click();
    EXPECT_EQ(dialogs->revealed, std::vector<QString>{QStringLiteral("/c.pcap")});
}

// A receiver that drops out and comes back: red while it is looked for, then the
// return in green, with the loss kept in the strip's history.
TEST_F(ViewTest, AReceiverThatComesBackIsAnnouncedAndItsLossKept) {
    model.setTransport(QStringLiteral("usb"));
    const json ports{{"ports", json::array({{{"path", "/dev/ttyACM9"}, {"label", "Linkfob"}}})}};
    // The reconnecting flag is what adds "Looking for it again…" to the detail; the error text
    // itself does not contain it.
    json lost = state({{"mode", "live"}, {"radio", "Receiver disconnected"}, {"reconnecting", true},
                       {"error", "USB receiver disconnected. Capture preserved."}});
    lost.update(ports);
    model.receive(lost);
    ASSERT_TRUE(shown("alertStrip"));
    EXPECT_EQ(text("alertTitle"), QStringLiteral("Linkfob lost: /dev/ttyACM9"));
    EXPECT_EQ(text("alertDetail"), QStringLiteral("USB receiver disconnected. Capture preserved. Looking for it again…"));
    EXPECT_TRUE(find("alertStrip")->property("alert").toBool());

    json back = state({{"mode", "live"}, {"running", true}, {"writing", true}, {"radio", "Fixed · Channel 15 · Queue drops 0"},
                       {"receiver_back", "Receiver back after 4.2 s; writing resumed"}});
    back.update(ports);
    model.receive(back);
    ASSERT_TRUE(shown("alertStrip"));
    EXPECT_EQ(text("alertTitle"), QStringLiteral("Receiver back after 4.2 s; writing resumed"));
    EXPECT_FALSE(find("alertStrip")->property("alert").toBool()) << "good news is not red";
    ASSERT_TRUE(shown("alertHistory"));
    const auto history = find<QPushButton>("alertHistory")->menu()->actions();
    ASSERT_EQ(history.size(), 1);
    // Compares the end of the entry alone, which leaves open what the history puts in front of the
    // title and detail.
    EXPECT_TRUE(history[0]->text().endsWith(
        QStringLiteral("Linkfob lost: /dev/ttyACM9 — USB receiver disconnected. Capture preserved. Looking for it again…")))
        << history[0]->text().toStdString();

    find<QPushButton>("dismissAlert")->click();
    EXPECT_FALSE(shown("alertStrip"));
}

// The service counts seconds and the field minutes: 1200 s shows as 20, and one step up to 21 is
// sent as 1260. Each command carries just the setting that changed, so one control cannot
// overwrite the other.
TEST_F(ViewTest, TheReconnectSwitchAndTimeReachTheServiceAtOnce) {
    model.receive(state({{"settings", {{"auto_reconnect", false}, {"reconnect_give_up_seconds", 1200}}}}));
    auto* toggle = find<QCheckBox>("autoReconnect");
    auto* minutes = find<QSpinBox>("reconnectGiveUp");
    EXPECT_FALSE(toggle->isChecked());
    EXPECT_EQ(minutes->value(), 20);
    EXPECT_FALSE(minutes->isEnabled());
    // Filling the controls from a state must not be taken for an edit, or every restored setting
    // would be sent straight back.
    EXPECT_TRUE(service->sent.empty()) << "restoring the settings sends nothing";

    toggle->click();
    EXPECT_EQ(service->sent.back(), (json{{"action", "reconnect_settings"}, {"auto_reconnect", true}}));
    EXPECT_TRUE(minutes->isEnabled());
    minutes->setFocus();
    QTest::keyClick(minutes, Qt::Key_Up);
    EXPECT_EQ(service->sent.back(), (json{{"action", "reconnect_settings"}, {"reconnect_give_up_seconds", 1260}}));
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Reconnect and resume automatically"));
}

// The state names no capture path, so the name in the detail can only come from the file the
// dialog returned when the load began.
TEST_F(ViewTest, ALoadErrorNamesTheCaptureThatWasChosen) {
    model.setSourceTab(QStringLiteral("replay"));
    dialogs->answers.push_back(QStringLiteral("/captures/notes.pcap"));
    model.chooseReplay();
    model.receive(state({{"completed_action", "load_replay"}, {"error", "Not a PCAP file."}}));
    EXPECT_EQ(text("alertTitle"), QStringLiteral("Error"));
    EXPECT_EQ(text("alertDetail"), QStringLiteral("Not a PCAP file. (Capture /captures/notes.pcap)"));
}

// The field keeps whatever is typed and judges it separately: whole numbers from 0 to 5000 are
// accepted, spaces around them are ignored, and an empty field counts as 0. Anything else shows
// the message and switches off both Save and Start Writing.
TEST_F(ViewTest, DelayFieldTakesWholeMillisecondsAndNeverRewritesWhatWasTyped) {
    // Everything else that Start Writing needs is in place here, so the delay alone decides
    // whether the button is enabled.
    const json selected = state({{"mode", "replay"}, {"selected", clockKey}, {"candidates", json::array({candidate(clockKey, 3)})}});
    model.receive(selected);
    auto* delay = find<QLineEdit>("delayField");
    struct Case {
        QString typed;
        std::optional<double> value; // absent: refused, and nothing can send it
    };
    const std::vector<Case> cases{{"0", 0.0},      {"167", 167.0},        {"5000", 5000.0}, {" 250 ", 250.0},
                                  {"", 0.0},       {"-5", std::nullopt},  {"1e9", std::nullopt},
                                  {"5001", std::nullopt}, {"12.5", std::nullopt}, {"abc", std::nullopt},
                                  {"99999999999", std::nullopt}};
    for (const auto& c : cases) {
        // Starts each case from a value that is in no row, so an accepted number, the 0 of the
        // empty field included, must come from this round's typing.
        model.setVideoSyncDelayMS(120);
        delay->setFocus();
        delay->selectAll();
        QTest::keyClick(delay, Qt::Key_Backspace);
        QTest::keyClicks(delay, c.typed);
        EXPECT_EQ(delay->text(), c.typed) << "never altered";
        // For refused input the model's own value is left unchecked; what counts there is that the
        // two buttons which could send it are off.
        if (c.value) {
            EXPECT_EQ(model.videoSyncDelayMS(), *c.value) << c.typed.toStdString();
        }
        EXPECT_EQ(shown("delayMessage"), !c.value) << c.typed.toStdString();
        EXPECT_EQ(enabled("saveSettingsButton"), c.value.has_value()) << c.typed.toStdString();
        EXPECT_EQ(enabled("writeButton"), c.value.has_value()) << c.typed.toStdString();
    }
    // Relies on the last case being a refused one, whose message and caption are still showing
    // after the loop. An accepted case added at the end would break these two checks.
    EXPECT_EQ(text("delayMessage"), tg::OutputsPanel::delayRefusal());
    EXPECT_EQ(text("writeCaption"), QStringLiteral("Start Writing is off: correct the video sync delay under Settings."));
}

// Every key must send exactly one seek, measured from 30 s: arrows move by 1 s, the page keys by
// 10 s, Home and End go to the limits of the 100 s capture.
TEST_F(ViewTest, ReplaySliderStepsOneSecondPerArrowAndTenPerPage) {
    model.setSourceTab(QStringLiteral("replay"));
    model.receive(state({{"mode", "replay"}, {"replay_path", "/r.pcap"}, {"replay_duration", 100.0},
                         {"replay_position", 30.0}, {"packets", 5}}));
    auto* slider = find<QSlider>("replaySlider");
    struct Case {
        Qt::Key key;
        double seconds;
    };
    for (const auto& c : std::vector<Case>{{Qt::Key_Right, 31}, {Qt::Key_Left, 29}, {Qt::Key_Up, 31},
                                           {Qt::Key_PageUp, 40}, {Qt::Key_PageDown, 20}, {Qt::Key_End, 100},
                                           {Qt::Key_Home, 0}}) {
        // A seek moves the model's position at once, so the state puts it back to 30 before each
        // key. Without that the steps would add up, and Left after Right would ask for 30 instead
        // of 29.
        service->sent.clear();
        model.receive(state({{"mode", "replay"}, {"replay_path", "/r.pcap"}, {"replay_duration", 100.0},
                             {"replay_position", 30.0}, {"packets", 5}}));
        QTest::keyClick(slider, c.key);
        ASSERT_EQ(service->sent.size(), 1u) << c.key;
        EXPECT_EQ(service->sent.back(), (json{{"action", "seek"}, {"seconds", c.seconds}})) << c.key;
    }
}

// An operator who scrolls the page with the pointer over a picker must not change what is on air.
// Two candidates are listed, with the first one selected, so a wheel step would have somewhere to
// go.
TEST_F(ViewTest, WheelOverAControlWithoutFocusScrollsInsteadOfChangingIt) {
    model.receive(state({{"mode", "replay"}, {"selected", clockKey},
                         {"candidates", json::array({candidate(clockKey, 3), candidate("11|00ab|other", 2)})}}));
    for (const char* name : {"candidatePicker", "policyPicker", "staleStepper", "speedPicker"}) {
        auto* control = find(name);
        // StrongFocus lets a control take the focus by click or Tab but not by the wheel, so
        // scrolling cannot first give it the focus and then change it.
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus) << name;
        // One notch towards the user: Qt gives wheel angles in eighths of a degree, and a usual
        // notch is 120. The event is sent straight to the control, as if the pointer were over it.
        QWheelEvent wheel(QPointF(5, 5), control->mapToGlobal(QPointF(5, 5)), {}, QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(control, &wheel);
    }
    // The text after << is evaluated only when the check fails, so back() is never called on an
    // empty list.
    EXPECT_TRUE(service->sent.empty()) << service->sent.back();
    EXPECT_EQ(find<QComboBox>("candidatePicker")->currentData().toString(), QString::fromStdString(clockKey));
    EXPECT_EQ(find<QComboBox>("policyPicker")->currentData().toString(), QStringLiteral("blank"));
    EXPECT_EQ(model.stalePolicy(), QStringLiteral("blank"));
    EXPECT_EQ(model.staleSeconds(), 3.0);
}

// While writing, a pick opens a question and sends nothing until it is answered with yes. The
// scoreboard question is answered both ways from the keyboard, the home team one with its button,
// and after writing stops the pick goes straight through.
TEST_F(ViewTest, ChangingTheScoreboardOrHomeTeamWhileWritingAsksFirst) {
    const std::string other = "11|00ab|00:12:4b:00:01:02:03:05";
    json writing = state({{"mode", "replay"}, {"selected", clockKey}, {"writing", true},
                          {"candidates", json::array({candidate(clockKey, 3), candidate(other, 2)})}});
    model.receive(writing);
    auto* picker = find<QComboBox>("candidatePicker");
    // Finds the entry by id, since the position in the list could change, and then emits the
    // signal a user's pick would cause.
    const auto pick = [&](const std::string& id) {
        const int index = picker->findData(QString::fromStdString(id));
        picker->setCurrentIndex(index);
        emit picker->activated(index);
    };
    // Does not go through find(), because here a missing box is a valid answer and must not record
    // a failure.
    const auto question = [&](const char* name) { return view.findChild<QMessageBox*>(QString::fromLatin1(name)); };

    pick(other);
    EXPECT_TRUE(service->sent.empty()) << "nothing goes on air before the answer";
    EXPECT_EQ(picker->currentData().toString(), QString::fromStdString(clockKey)) << "the picker shows what is on air";
    auto* box = question("confirmScoreboard");
    ASSERT_NE(box, nullptr);
    // The wording comes from the fields of the row and not from its id, and candidate() gives
    // every row the same ones. That is why the text shows channel 15 although the id of the other
    // scoreboard begins with 11.
    EXPECT_EQ(box->text(), QStringLiteral("Switch the on-air scoreboard to 00:12:4b:00:01:02:03:04 · Ch 15 · PAN 00AB?"));
    // From the keyboard: Escape takes the question back, Enter answers yes.
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(service->sent.empty());
    // A box closed with deleteLater() stays a child of the view until its deferred delete is
    // handled, and no event loop runs here. Without this line the search by name could still find
    // the old box.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(question("confirmScoreboard"), nullptr);

    pick(other);
    QTest::keyClick(question("confirmScoreboard"), Qt::Key_Return);
    // Compares the whole list, so the Escape before it and any repeated answer would show up as
    // well.
    EXPECT_EQ(service->sent, (std::vector<json>{{{"action", "select"}, {"id", other}}}));

    service->sent.clear();
    find<tg::SegmentedPicker>("homeTeamPicker")->pick(QStringLiteral("light"));
    EXPECT_TRUE(service->sent.empty());
    box = question("confirmHomeTeam");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Switch the on-air home team to Light?"));
    box->findChild<QPushButton*>(QStringLiteral("confirmYes"))->click();
    EXPECT_EQ(service->sent, (std::vector<json>{{{"action", "home_team"}, {"home_team", "light"}}}));

    // While previewing nothing is on air: no question.
    service->sent.clear();
    writing["writing"] = false;
    model.receive(writing);
    pick(other);
    EXPECT_EQ(service->sent, (std::vector<json>{{{"action", "select"}, {"id", other}}}));
}

// The second line on a card needs both a delay and writing. With a delay of 500 ms the live clock
// reads 4:27 while 4:29 is still on air; take either condition away and the line is empty.
TEST_F(ViewTest, CardsShowWhatIsOnAirWhileADelayHoldsItBack) {
    json writing = state({{"mode", "replay"}, {"selected", clockKey}, {"writing", true},
                          {"candidates", json::array({candidate(clockKey, 3)})},
                          {"values", {{"clock", "4:27"}}}, {"freshness", {{"clock", "live"}}},
                          {"on_air", {{"clock", "4:29"}}}});
    model.receive(writing);
    EXPECT_EQ(card("clock")->onAir(), QString()) << "no delay: the live value is what is on air";
    // No new state follows, so the cards must refresh from the change of the delay itself.
    model.setVideoSyncDelayMS(500);
    EXPECT_EQ(card("clock")->value(), QStringLiteral("4:27"));
    EXPECT_EQ(card("clock")->onAir(), QStringLiteral("On air: 4:29"));
    // The state has no on-air entry for this field, and that is shown as a dash rather than by
    // leaving the line out.
    EXPECT_EQ(card("shotclock")->onAir(), QStringLiteral("On air: —"));
    writing["writing"] = false;
    model.receive(writing);
    EXPECT_EQ(card("clock")->onAir(), QString());
}

// Goes through the obstacles in the order an operator meets them: no source, a lost receiver, no
// selection, no packets, a delay that cannot be read, no output. An empty reason means nothing is
// in the way.
TEST(WriteBlockedReason, SaysWhyStartWritingIsOff) {
    auto service = std::make_shared<FakeService>();
    CompanionModel model{service, std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()),
                         {QStringLiteral("/home/op"), {}}};
    // `valid` stands for whether the delay field can be read; it is passed in because the model
    // does not hold refused text. The model is shared, so the text switch turned off further down
    // stays off.
    const auto reason = [&](const json& changes, bool valid = true) {
        model.receive(state(changes));
        return tg::ValueCardsPanel::writeBlockedReason(model, valid);
    };
    EXPECT_EQ(reason({{"mode", "idle"}}), QStringLiteral("Start Writing is off: connect a Linkfob or open a saved capture first."));
    EXPECT_EQ(reason({{"mode", "live"}}), QStringLiteral("Start Writing is off: connect the Linkfob again first."));
    EXPECT_EQ(reason({{"mode", "live"}, {"reconnecting", true}}),
              QStringLiteral("Start Writing is off: looking for the Linkfob again; it reconnects by itself."));
    EXPECT_EQ(reason({{"mode", "live"}, {"running", true}}), QStringLiteral("Start Writing is off: select the pool scoreboard first."));
    const json one = json::array({candidate(clockKey, 0)});
    EXPECT_EQ(reason({{"mode", "live"}, {"running", true}, {"selected", clockKey}, {"candidates", one}}),
              QStringLiteral("Start Writing is off: no packets from the selected scoreboard yet."));
    // The same missing packets call for a different act in a replay, where they come once the
    // capture is played.
    EXPECT_EQ(reason({{"mode", "replay"}, {"selected", clockKey}, {"candidates", one}}),
              QStringLiteral("Start Writing is off: press Play to read the selected scoreboard."));
    const json ready{{"mode", "replay"}, {"selected", clockKey}, {"candidates", json::array({candidate(clockKey, 4)})}};
    EXPECT_EQ(reason(ready), QString());
    EXPECT_EQ(reason(ready, false), QStringLiteral("Start Writing is off: correct the video sync delay under Settings."));
    model.setTextEnabled(false);
    EXPECT_EQ(reason(ready), QStringLiteral("Start Writing is off: turn on an output under Settings."));
    // Text output is still off from the step above, yet no reason is given: while writing, the
    // button is Stop and has nothing to explain.
    json writing = ready;
    writing["writing"] = true;
    EXPECT_EQ(reason(writing), QString());
}

// Edits made through the widgets must be in the model at once, and Save then sends the model's
// settings as one command.
TEST_F(ViewTest, EditsReachTheModelAndSaveSendsThem) {
    model.receive(state());
    auto* delay = find<QLineEdit>("delayField");
    QTest::keyClicks(delay, QStringLiteral("250"));
    EXPECT_EQ(model.videoSyncDelayMS(), 250.0);
    // Five frames at 30 fps are 166.7 ms, which the field shows rounded to 167; the typed 250 is
    // replaced.
    find<QPushButton>("fiveFramesButton")->click();
    EXPECT_EQ(delay->text(), QStringLiteral("167"));
    auto* clockPath = find<QLineEdit>("path_clock");
    clockPath->selectAll();
    QTest::keyClicks(clockPath, QStringLiteral("/obs/c.txt"));
    EXPECT_EQ(model.paths().value("clock"), QStringLiteral("/obs/c.txt"));
    auto* format = find<QComboBox>("formatPicker");
    format->setCurrentIndex(1);
    emit format->activated(1);
    EXPECT_EQ(model.jsonFormat(), QStringLiteral("jsonl"));
    // The recording's file name follows the chosen format without being edited.
    EXPECT_EQ(find<QLineEdit>("recordingField")->text(), QStringLiteral("/home/op/Documents/kestrin.jsonl"));

    find<QPushButton>("saveSettingsButton")->click();
    // The command is compared with the one the model builds, which alone would not show that the
    // edits are in it, so two edited values are then checked by name.
    EXPECT_EQ(service->sent.back(), model.settingsCommand(QStringLiteral("configure")));
    EXPECT_EQ(service->sent.back()["video_sync_delay_ms"], 167.0);
    EXPECT_EQ(service->sent.back()["paths"]["clock"], "/obs/c.txt");
}

// The open output's game log sits below Start/Stop Writing: its events newest first,
// its score by period, a word while there is none, and a name for screen readers.
TEST_F(ViewTest, TheGameLogListsTheLatestEventsAndTheScoreByPeriod) {
    // Without events the list holds one line of explanation, so an empty log has a count of 1 and
    // not 0.
    model.receive(state());
    auto* list = find<QListWidget>("gameEvents");
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->accessibleName().isEmpty());
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Goals, periods and score corrections appear here while writing."));
    EXPECT_EQ(text("periodScores"), QString());

    // The state carries the events oldest first and the list shows them the other way round. All
    // four are marked "goal", even the period ones, so the lines can only come from their texts.
    json events = json::array();
    for (const char* line : {"Start of Q1", "Goal Dark 1–0 Q1 6:40", "End of Q1 · 1–0", "Goal Light 1–1 Q2 7:12"})
        events.push_back({{"event", "goal"}, {"text", line}});
    model.receive(state({{"writing", true}, {"events", events}, {"period_scores", "Q1 1–0, Q2 0–1"}}));
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(list->item(0)->text(), QStringLiteral("Goal Light 1–1 Q2 7:12"));
    EXPECT_EQ(list->item(3)->text(), QStringLiteral("Start of Q1"));
    EXPECT_EQ(text("periodScores"), QStringLiteral("By period: Q1 1–0, Q2 0–1"));
    // It shows; it never selects or sends.
    const auto sent = service->sent.size();
    // Item views take mouse events on their viewport, and visualItemRect() is given in the
    // viewport's coordinates, so the click has to go there to hit the item.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(0)).center());
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_EQ(service->sent.size(), sent);
    // Below the write button, so that it never pushes the on-air essentials down.
    auto* write = find("writeButton");
    // Both positions are mapped to the view first, since y() alone counts from each widget's own
    // parent and the two could not be compared.
    EXPECT_GT(list->mapTo(&view, QPoint()).y(), write->mapTo(&view, QPoint()).y());
}
