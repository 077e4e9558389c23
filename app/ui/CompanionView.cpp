/*
 * Builds the application's main page once and then keeps it in step with a CompanionModel. What
 * the user does goes to the model as a call or a message; the model's changed signal leads to
 * refresh(), which reads the state back and sets texts, choices, visibility and enabled states.
 * Most handlers use signals that fire for user actions but not for changes made in code, so a
 * refresh does not feed back into the model. The replay position being dragged is held here, in
 * scrubPosition_, until the drag ends and the model is asked to seek.
 */
#include "app/ui/CompanionView.h"

#include "app/ui/AppIcon.h"
#include "app/ui/CompanionModel.h"
#include "app/ui/FieldCard.h"
#include "app/ui/NoticeBox.h"
#include "app/ui/ObsPanel.h"
#include "app/ui/SegmentedPicker.h"
#include "app/ui/SymbolLabel.h"
#include "app/ui/ViewStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tg {

using style::fixedLabel;
using style::named;
using style::q;

namespace {

// These are ids exchanged with the model, not display texts. Two of them do double duty: live is a
// mode and also a field's freshness, and replay is a mode and also the id of the "Saved capture"
// tab.
const QString live = QStringLiteral("live");
const QString replay = QStringLiteral("replay");
const QString bluetooth = QStringLiteral("bluetooth");
const QString warningSymbol = QStringLiteral("exclamationmark.triangle.fill");

// In these lists each pair is the text shown to the user, then the value handed to the model when
// that entry is picked.
const style::Items transports{{QStringLiteral("Bluetooth"), bluetooth}, {QStringLiteral("USB"), QStringLiteral("usb")}};
const style::Items formats{{QStringLiteral("JSON"), QStringLiteral("json")},
                           {QStringLiteral("JSON Lines"), QStringLiteral("jsonl")}};
const style::Items policies{{QStringLiteral("Blank"), QStringLiteral("blank")},
                            {QStringLiteral("Hold"), QStringLiteral("hold")},
                            {QStringLiteral("Show stale"), QStringLiteral("show")}};

// Each word with its first letter in upper case and the rest in lower case.
QString capitalized(const QString& text) {
    // The text is put in lower case first, then the first character after the start or after white
    // space is raised: "HALF TIME" becomes "Half Time". Other characters do not begin a word, so
    // "half-time" becomes "Half-time".
    QString result = text.toLower();
    bool wordStart = true;
    for (auto& c : result) {
        if (c.isSpace()) {
            wordStart = true;
        } else if (wordStart) {
            c = c.toUpper();
            wordStart = false;
        }
    }
    return result;
}

// True as soon as one field is live; false when there are no fields at all.
bool anyLive(const CompanionModel& model) {
    const auto& freshness = model.freshness();
    return std::any_of(freshness.begin(), freshness.end(), [](const QString& f) { return f == live; });
}

// With a parent the layout is installed on that widget and loses its margins, so nested rows line
// up with their surroundings. Without one the caller has to add it to another layout, which then
// takes ownership.
QHBoxLayout* row(QWidget* parent = nullptr, int spacing = 8) {
    auto* layout = new QHBoxLayout(parent);
    layout->setSpacing(spacing);
    if (parent) layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QVBoxLayout* column(QWidget* parent, int spacing) {
    auto* layout = new QVBoxLayout(parent);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QLabel* secondaryCaption(QWidget* parent = nullptr) {
    auto* result = new QLabel(parent);
    result->setFont(style::caption(result));
    style::setTextColor(result, style::secondary(result));
    return result;
}

// A drop-down list whose entries carry their values; `onPick` gets the value the user picks.
template <class OnPick>
QComboBox* picker(QWidget* parent, const char* name, const QString& label, QObject* context, OnPick onPick) {
    auto* combo = named(new QComboBox(parent), name);
    combo->setAccessibleName(label);
    style::acceptAccessibleChoice(combo);
    // activated fires when the user picks an entry, not when code changes the list or the current
    // index, so refreshing a picker never calls onPick. The value is looked up at that moment,
    // which lets the entries be replaced after the connection is made. The connection ends with
    // `context`.
    QObject::connect(combo, &QComboBox::activated, context,
                     [combo, onPick](int index) { onPick(combo->itemData(index)); });
    return combo;
}

// Slider steps are milliseconds of the capture.
int sliderUnits(double seconds) { return int(std::lround(std::clamp(seconds, 0.0, 2.0e6) * 1000.0)); }

// Twelve significant digits cover what the delay field accepts, nine before the point and three
// after it. The 'g' format drops trailing zeros, so 167.0 is shown as "167".
QString delayText(double milliseconds) { return QString::number(milliseconds, 'g', 12); }

// An empty field counts as 0, which is also what its placeholder shows. Text that is no number,
// such as a lone ".", gives nothing, so a half-typed entry can be told from a delay of 0. The C
// locale makes the point the decimal separator on every system.
std::optional<double> delayValue(const QString& text) {
    if (text.trimmed().isEmpty()) return 0.0;
    bool ok = false;
    const double value = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

} // namespace

// The handlers set up below call the model directly, so the model has to outlive the view. Widgets
// are added to the page in the order in which they appear from top to bottom.
CompanionView::CompanionView(CompanionModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("companionView"));
    setMaximumWidth(1100);
    setMinimumHeight(780);
    auto* page = new QVBoxLayout(this);
    page->setSpacing(18);
    page->setContentsMargins(24, 24, 24, 24);
    page->addLayout(buildHeader());
    page->addWidget(style::note(
        QStringLiteral(
            "Connect Linkfob, select the pool scoreboard, then publish its data to OBS using the outputs below."),
        this));
    page->addWidget(buildLinkfobBox());
    page->addLayout(buildFieldCards());
    page->addWidget(style::note(QStringLiteral("The game-clock display can show a break countdown. Values come from "
                                               "received packets; no ticking is generated."),
                                this));
    page->addWidget(buildOutputsBox());

    errorLine_ = named(new SymbolLabel(this), "errorLine");
    errorLine_->setSymbol(warningSymbol);
    errorLine_->setColor(style::red);
    errorLine_->textLabel()->setWordWrap(true);
    errorLine_->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    page->addWidget(errorLine_);
    page->addWidget(buildFooter());
    page->addStretch(1);

    // Connected only after everything is built, because refresh() uses the widgets of all sections
    // without checking them. The direct call fills the page for the first time, as the build
    // functions leave most texts and lists empty.
    connect(&model_, &CompanionModel::changed, this, &CompanionView::refresh);
    refresh();
}

// The returned layout has no parent until the constructor adds it to the page. The labels are
// children of the view from the start, so they do not depend on that step for their ownership.
QLayout* CompanionView::buildHeader() {
    auto* header = row(nullptr, 14);
    auto* icon = named(new QLabel(this), "appIcon");
    icon->setPixmap(applicationIcon().pixmap(56, 56));
    header->addWidget(icon);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = named(style::label(QStringLiteral("Tallyglass"), this), "title");
    auto titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    title->setFont(titleFont);
    titles->addWidget(title);
    auto* by = secondaryCaption(this);
    by->setText(QStringLiteral("by Quorvane"));
    titles->addWidget(by);
    auto* tagline = secondaryCaption(this);
    tagline->setText(QStringLiteral("Live scoreboard data for OBS and beyond."));
    titles->addWidget(tagline);
    header->addLayout(titles);
    header->addStretch(1);

    // Left without text here; refreshHeader() gives it a symbol, a text and a colour together.
    badge_ = named(new SymbolLabel(this), "statusBadge");
    badge_->textLabel()->setFont(style::headline(this));
    header->addWidget(badge_);
    return header;
}

QGroupBox* CompanionView::buildLinkfobBox() {
    auto* box = named(new QGroupBox(QStringLiteral("Linkfob"), this), "linkfobBox");
    auto* inner = new QVBoxLayout(box);
    inner->setSpacing(12);
    inner->setContentsMargins(8, 8, 8, 8);

    auto* input = row();
    input->addWidget(style::label(QStringLiteral("Input"), box));
    inputPicker_ = named(new SegmentedPicker(box), "inputPicker");
    inputPicker_->setAccessibleName(QStringLiteral("Input"));
    inputPicker_->setOptions({{QStringLiteral("Linkfob"), QStringLiteral("receiver")},
                              {QStringLiteral("Saved capture"), replay}});
    inputPicker_->setFixedWidth(270);
    connect(inputPicker_, &SegmentedPicker::picked, this, [this](const QString& tab) { model_.setSourceTab(tab); });
    input->addWidget(inputPicker_);
    replayBadge_ = named(style::label(QStringLiteral("REPLAY"), box), "replayBadge");
    auto badgeFont = style::caption(replayBadge_);
    badgeFont.setBold(true);
    replayBadge_->setFont(badgeFont);
    style::setTextColor(replayBadge_, style::orange);
    input->addWidget(replayBadge_);
    radio_ = named(secondaryCaption(box), "radioStatus");
    input->addWidget(radio_);
    input->addStretch(1);
    inner->addLayout(input);

    // Both input pages stay in the layout for the life of the view. refreshSource() shows the one
    // that belongs to the chosen tab, and a hidden widget takes up no room in the box.
    inner->addWidget(buildReceiverPage());
    inner->addWidget(buildReplayPage());
    inner->addWidget(buildCandidates());
    return box;
}

// Builds the controls for both transports side by side; refreshReceiver() shows one group and
// hides the other. The connect button lies outside both groups because it serves either transport.
// The pickers start without entries and are filled by refreshReceiver().
QWidget* CompanionView::buildReceiverPage() {
    receiverPage_ = named(new QWidget(this), "receiverPage");
    auto* page = column(receiverPage_, 12);

    auto* connection = row();
    connection->addWidget(style::label(QStringLiteral("Connection"), receiverPage_));
    connectionPicker_ = picker(receiverPage_, "connectionPicker", QStringLiteral("Connection"), this,
                               [this](const QVariant& value) { model_.setTransport(value.toString()); });
    connectionPicker_->setFixedWidth(240);
    connection->addWidget(connectionPicker_);
    connection->addStretch(1);
    page->addLayout(connection);

    auto* receiver = row();
    usbControls_ = named(new QWidget(receiverPage_), "usbControls");
    auto* usb = row(usbControls_);
    usb->addWidget(style::label(QStringLiteral("USB Linkfob"), usbControls_));
    usbPicker_ = picker(usbControls_, "usbPicker", QStringLiteral("USB Linkfob"), this,
                        [this](const QVariant& value) { model_.setPort(value.toString()); });
    usbPicker_->setMinimumWidth(320);
    usb->addWidget(usbPicker_);
    auto* refreshButton = named(new QToolButton(usbControls_), "refreshButton");
    refreshButton->setIcon(style::symbol(QStringLiteral("arrow.clockwise")));
    refreshButton->setToolTip(QStringLiteral("Refresh Linkfobs"));
    refreshButton->setAccessibleName(QStringLiteral("Refresh Linkfobs"));
    // Only sends the request. The picker is filled from model_.ports() at the next refresh, so
    // nothing is read back here.
    connect(refreshButton, &QToolButton::clicked, this, [this] { model_.send({{"action", "ports"}}); });
    usb->addWidget(refreshButton);
    receiver->addWidget(usbControls_);

    bluetoothControls_ = named(new QWidget(receiverPage_), "bluetoothControls");
    auto* ble = row(bluetoothControls_);
    ble->addWidget(style::label(QStringLiteral("Bluetooth Linkfob"), bluetoothControls_));
    bluetoothPicker_ = picker(bluetoothControls_, "bluetoothPicker", QStringLiteral("Bluetooth Linkfob"), this,
                              [this](const QVariant& value) { model_.setBluetoothReceiver(value.toString()); });
    bluetoothPicker_->setMinimumWidth(320);
    ble->addWidget(bluetoothPicker_);
    findButton_ = named(new QPushButton(QStringLiteral("Find Linkfob"), bluetoothControls_), "findButton");
    connect(findButton_, &QPushButton::clicked, this, [this] { model_.send({{"action", "bluetooth_scan"}}); });
    ble->addWidget(findButton_);
    receiver->addWidget(bluetoothControls_);

    connectButton_ = named(new QPushButton(receiverPage_), "connectButton");
    // One button both connects and disconnects. The running state is asked for at the moment of
    // the click, by the same test that refreshReceiver() uses to label the button.
    connect(connectButton_, &QPushButton::clicked, this, [this] {
        if (model_.running()) {
            model_.stop();
        } else {
            model_.connectReceiver();
        }
    });
    receiver->addWidget(connectButton_);
    receiver->addStretch(1);
    page->addLayout(receiver);

    bluetoothStatus_ = named(secondaryCaption(receiverPage_), "bluetoothStatus");
    page->addWidget(bluetoothStatus_);
    bluetoothNote_ = named(
        style::note(QStringLiteral("Linkfob uses its existing firmware and advertised name, such as "
                                   "Kestrin-QuorvaneLive. Disconnect it from Quorvane Live first; one Bluetooth "
                                   "connection is supported at a time. Pool scoreboard discovery can take about 24 "
                                   "seconds."),
                    receiverPage_),
        "bluetoothNote");
    page->addWidget(bluetoothNote_);
    receiverName_ = named(secondaryCaption(receiverPage_), "receiverName");
    page->addWidget(receiverName_);

    captureRow_ = named(new QWidget(receiverPage_), "captureRow");
    auto* capture = row(captureRow_);
    capture->addWidget(fixedLabel(QStringLiteral("Raw capture"), captureRow_));
    captureField_ = named(new QLineEdit(captureRow_), "captureField");
    captureField_->setPlaceholderText(QStringLiteral("Automatic filename in Documents/Kestrin Captures"));
    // textEdited reports typing but not setText(), so refreshReceiver() can write the path into
    // the field without sending it back to the model.
    connect(captureField_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setCapturePath(text); });
    capture->addWidget(captureField_, 1);
    auto* saveTo = named(new QPushButton(QStringLiteral("Save To…"), captureRow_), "saveToButton");
    connect(saveTo, &QPushButton::clicked, this, [this] { model_.chooseCapture(); });
    capture->addWidget(saveTo);
    auto* automatic = named(new QPushButton(QStringLiteral("Automatic"), captureRow_), "automaticButton");
    // An empty path means an automatic file name. Once the field is refreshed to empty text, its
    // placeholder shows again and says so.
    connect(automatic, &QPushButton::clicked, this, [this] { model_.setCapturePath(QString()); });
    capture->addWidget(automatic);
    page->addWidget(captureRow_);
    page->addWidget(style::note(QStringLiteral("A new PCAP and raw serial/metadata sidecars are saved on Connect. "
                                               "Existing files are never overwritten."),
                                receiverPage_));
    return receiverPage_;
}

// Builds the file row, which is there whenever the replay tab is open, and below it the transport
// with pause button and slider, which refreshReplay() shows only while the model is in replay
// mode.
QWidget* CompanionView::buildReplayPage() {
    replayPage_ = named(new QWidget(this), "replayPage");
    auto* page = column(replayPage_, 12);

    auto* file = row();
    replayFile_ = named(style::label(QString(), replayPage_), "replayFile");
    replayFile_->setMinimumWidth(200);
    replayFile_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file->addWidget(replayFile_, 1);
    openCaptureButton_ = named(new QPushButton(QStringLiteral("Open Capture…"), replayPage_), "openCaptureButton");
    connect(openCaptureButton_, &QPushButton::clicked, this, [this] { model_.chooseReplay(); });
    file->addWidget(openCaptureButton_);
    file->addWidget(style::label(QStringLiteral("Speed"), replayPage_));
    speedPicker_ = picker(replayPage_, "speedPicker", QStringLiteral("Speed"), this,
                          [this](const QVariant& value) { model_.setReplaySpeed(value.toDouble()); });
    // The speed serves as the entry's value too, and refreshReplay() finds the current entry by
    // that value. The labels come out as "1×", "10×" and "50×", without decimals.
    for (const double speed : {1.0, 10.0, 50.0})
        speedPicker_->addItem(QStringLiteral("%1×").arg(speed), speed);
    speedPicker_->setFixedWidth(115);
    file->addWidget(speedPicker_);
    playButton_ = named(new QPushButton(replayPage_), "playButton");
    connect(playButton_, &QPushButton::clicked, this, [this] {
        if (model_.running()) {
            model_.stop();
        } else {
            model_.playReplay();
        }
    });
    file->addWidget(playButton_);
    page->addLayout(file);

    replayTransport_ = named(new QWidget(replayPage_), "replayTransport");
    auto* transportColumn = column(replayTransport_, 8);
    auto* transport = row();
    pauseButton_ = named(new QPushButton(replayTransport_), "pauseButton");
    connect(pauseButton_, &QPushButton::clicked, this, [this] {
        // The action is chosen when the button is clicked, from the same running state that sets
        // its label. The current speed goes along with both actions.
        model_.send({{"action", model_.running() ? "pause" : "resume"}, {"speed", model_.replaySpeed()}});
    });
    transport->addWidget(pauseButton_);
    replaySlider_ = named(new QSlider(Qt::Horizontal, replayTransport_), "replaySlider");
    replaySlider_->setAccessibleName(QStringLiteral("Replay position"));
    // With tracking off, value() stays where it was during a drag and only sliderPosition() moves.
    // That keeps the slider's value apart from the position the user is still trying out.
    replaySlider_->setTracking(false);
    // The slider counts milliseconds and the model seconds, so step 90500 becomes 90.5. During the
    // drag only the view changes: the time label follows, and no seek is sent until the slider is
    // let go.
    connect(replaySlider_, &QSlider::sliderMoved, this, [this](int value) {
        scrubPosition_ = value / 1000.0;
        refreshReplay();
    });
    connect(replaySlider_, &QSlider::sliderReleased, this, [this] { endScrub(); });
    // A click on the groove or a key press jumps at once, like a drag that ends there.
    connect(replaySlider_, &QSlider::actionTriggered, this, [this](int action) {
        // Drags arrive here as SliderMove and are already handled by sliderMoved and
        // sliderReleased; taking them here too would treat them twice.
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
        // At this point Qt has moved sliderPosition() for the action but has not yet updated
        // value(), so value() would give the old place.
        scrubPosition_ = replaySlider_->sliderPosition() / 1000.0;
        // If the slider is being held, its release ends the scrub instead, so the model is asked
        // to seek once and not in the middle of a drag.
        if (!replaySlider_->isSliderDown()) endScrub();
    });
    transport->addWidget(replaySlider_, 1);
    replayTimeLabel_ = named(style::label(QString(), replayTransport_), "replayTime");
    replayTimeLabel_->setFont(style::fixedDigits(this, font().pointSizeF()));
    replayTimeLabel_->setFixedWidth(145);
    replayTimeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    transport->addWidget(replayTimeLabel_);
    transportColumn->addLayout(transport);
    transportColumn->addWidget(style::note(QStringLiteral("Drag to seek within the capture. Seeking or pausing stops "
                                                          "file output; press Start Writing to enable it again."),
                                           replayTransport_));
    page->addWidget(replayTransport_);
    return replayPage_;
}

// Builds the scoreboard section that both inputs share: diagnostics, notice, scoreboard choice and
// home team. It sits below the two input pages and stays visible on either tab.
// refreshCandidates() fills all of it.
QWidget* CompanionView::buildCandidates() {
    auto* section = new QWidget(this);
    auto* stack = column(section, 12);
    stack->addWidget(style::divider(section));

    auto* heading = row();
    auto* syncwell = style::label(QStringLiteral("Syncwell"), section);
    syncwell->setFont(style::headline(section));
    heading->addWidget(syncwell);
    multipleScoreboards_ = named(secondaryCaption(section), "multipleScoreboards");
    multipleScoreboards_->setText(QStringLiteral("Multiple Scoreboards Found"));
    heading->addWidget(multipleScoreboards_);
    heading->addStretch(1);
    stack->addLayout(heading);

    // The notice and the packet line share this container so that both can be hidden at once.
    // Inside it they are shown independently: the notice depends on the candidates, the line on
    // whether a packet age is known.
    diagnostics_ = named(new QWidget(section), "diagnostics");
    auto* diagnostics = column(diagnostics_, 8);
    diagnosticsNotice_ = named(new NoticeBox(diagnostics_), "diagnosticsNotice");
    diagnostics->addWidget(diagnosticsNotice_);
    lastPacket_ = named(secondaryCaption(diagnostics_), "lastPacket");
    lastPacket_->setFont(style::fixedDigits(this));
    diagnostics->addWidget(lastPacket_);
    stack->addWidget(diagnostics_);

    notice_ = named(new NoticeBox(section), "notice");
    stack->addWidget(notice_);

    auto* candidates = row();
    candidates->addWidget(style::label(QStringLiteral("Select Pool Scoreboard"), section));
    // A wrapper around the picker that exists to carry a coloured frame. refreshCandidates()
    // addresses it by this object name in a style sheet, so renaming it here without changing the
    // selector there loses the frame.
    candidateOutline_ = named(new QWidget(section), "candidateOutline");
    auto* outline = row(candidateOutline_);
    // Replaces the zero margins set by row() to leave room for the frame, which is 2 pixels wide.
    outline->setContentsMargins(2, 2, 2, 2);
    candidatePicker_ = picker(candidateOutline_, "candidatePicker", QStringLiteral("Select Pool Scoreboard"), this,
                              [this](const QVariant& value) {
                                  model_.choose(value.toString());
                                  refreshCandidates(); // shows the service's selection until it answers
                              });
    candidatePicker_->setMinimumWidth(420);
    outline->addWidget(candidatePicker_);
    candidates->addWidget(candidateOutline_);
    candidateStatus_ = named(new QLabel(section), "candidateStatus");
    candidateStatus_->setFont(style::caption(candidateStatus_));
    candidates->addWidget(candidateStatus_);
    savedSelection_ = named(secondaryCaption(section), "savedSelection");
    savedSelection_->setText(QStringLiteral("Saved selection"));
    candidates->addWidget(savedSelection_);
    rssi_ = named(secondaryCaption(section), "rssi");
    rssi_->setFont(style::fixedDigits(this));
    candidates->addWidget(rssi_);
    candidates->addStretch(1);
    stack->addLayout(candidates);

    auto* home = row();
    home->addWidget(style::label(QStringLiteral("Home team"), section));
    homeTeamPicker_ = named(new SegmentedPicker(section), "homeTeamPicker");
    homeTeamPicker_->setAccessibleName(QStringLiteral("Home team"));
    homeTeamPicker_->setFixedWidth(285);
    connect(homeTeamPicker_, &SegmentedPicker::picked, this, [this](const QString& team) {
        model_.chooseHomeTeam(team);
        refreshCandidates(); // shows the home team the service confirms
    });
    home->addWidget(homeTeamPicker_);
    homeTeamCaption_ = named(secondaryCaption(section), "homeTeamCaption");
    home->addWidget(homeTeamCaption_);
    savedAutomatically_ = named(secondaryCaption(section), "savedAutomatically");
    savedAutomatically_->setText(QStringLiteral("Saved automatically"));
    home->addWidget(savedAutomatically_);
    home->addStretch(1);
    stack->addLayout(home);

    stack->addWidget(style::note(
        QStringLiteral("Select the scoreboard you are filming. Candidates include source address, PAN and channel."),
        section));
    return section;
}

QLayout* CompanionView::buildFieldCards() {
    auto* cards = row(nullptr, 12);
    // A card's index is the index of its field in outputFields. refreshFields() relies on the same
    // pairing, and pathRows_ and pathFields_ follow it as well, so each of these arrays needs a
    // place for every output field.
    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        cards_[i] = new FieldCard(q(outputFields[i].id), q(outputFields[i].title), this);
        cards->addWidget(cards_[i], 1);
    }
    return cards;
}

// Builds the output settings from top to bottom. Controls that are locked together sit in a row
// widget of their own, so that refreshOutputs() can disable a label, its field and its buttons
// with one call while files are being written.
QGroupBox* CompanionView::buildOutputsBox() {
    auto* box = named(new QGroupBox(this), "outputsBox");
    auto* stack = new QVBoxLayout(box);
    stack->setSpacing(10);

    auto* header = row();
    auto* outputs = style::label(QStringLiteral("Outputs"), box);
    outputs->setFont(style::headline(box));
    header->addWidget(outputs);
    header->addStretch(1);
    useDocumentsButton_ = named(new QPushButton(QStringLiteral("Use Documents"), box), "useDocumentsButton");
    useDocumentsButton_->setToolTip(
        QStringLiteral("Set all text and JSON output paths to your Documents folder. Save Settings to keep them."));
    connect(useDocumentsButton_, &QPushButton::clicked, this, [this] { model_.useDocumentsDefaults(); });
    header->addWidget(useDocumentsButton_);
    chooseFolderButton_ = named(new QPushButton(QStringLiteral("Choose Text Folder…"), box), "chooseFolderButton");
    connect(chooseFolderButton_, &QPushButton::clicked, this, [this] { model_.chooseFolder(); });
    header->addWidget(chooseFolderButton_);
    stack->addLayout(header);

    auto* toggles = row(nullptr, 24);
    textToggle_ = named(new QCheckBox(QStringLiteral("Individual OBS text files"), box), "textToggle");
    // clicked is used instead of toggled because toggled would also fire when refreshOutputs()
    // calls setChecked().
    connect(textToggle_, &QCheckBox::clicked, this, [this](bool on) { model_.setTextEnabled(on); });
    toggles->addWidget(textToggle_);
    jsonToggle_ = named(new QCheckBox(QStringLiteral("Full data recording"), box), "jsonToggle");
    connect(jsonToggle_, &QCheckBox::clicked, this, [this](bool on) { model_.setJsonEnabled(on); });
    toggles->addWidget(jsonToggle_);
    toggles->addStretch(1);
    stack->addLayout(toggles);

    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        const auto& field = outputFields[i];
        const auto id = q(field.id);
        pathRows_[i] = new QWidget(box);
        // Object names are made from the field's id, so the field "clock" has the widgets
        // "pathRow_clock", "path_clock" and "browse_clock".
        pathRows_[i]->setObjectName(QStringLiteral("pathRow_") + id);
        auto* line = row(pathRows_[i]);
        line->addWidget(fixedLabel(q(field.title), pathRows_[i]));
        pathFields_[i] = new QLineEdit(pathRows_[i]);
        pathFields_[i]->setObjectName(QStringLiteral("path_") + id);
        pathFields_[i]->setPlaceholderText(q(field.filename));
        // The id is captured by value because the local variable is gone by the time the user
        // types.
        connect(pathFields_[i], &QLineEdit::textEdited, this,
                [this, id](const QString& text) { model_.setPath(id, text); });
        line->addWidget(pathFields_[i], 1);
        auto* browse = new QPushButton(QStringLiteral("Browse…"), pathRows_[i]);
        browse->setObjectName(QStringLiteral("browse_") + id);
        // Captures a reference to the element of outputFields, not a copy, so that element has to
        // exist for as long as the button does.
        connect(browse, &QPushButton::clicked, this, [this, &field] { model_.choosePath(field); });
        line->addWidget(browse);
        stack->addWidget(pathRows_[i]);
    }

    formatRow_ = named(new QWidget(box), "formatRow");
    auto* format = row(formatRow_);
    format->addWidget(fixedLabel(QStringLiteral("Format"), formatRow_));
    formatPicker_ = picker(formatRow_, "formatPicker", QStringLiteral("Format"), this,
                           [this](const QVariant& value) { model_.setJsonFormat(value.toString()); });
    formatPicker_->setMaximumWidth(220);
    format->addWidget(formatPicker_, 1);
    format->addStretch(1);
    stack->addWidget(formatRow_);

    recordingRow_ = named(new QWidget(box), "recordingRow");
    auto* recording = row(recordingRow_);
    recording->addWidget(fixedLabel(QStringLiteral("Recording file"), recordingRow_));
    recordingField_ = named(new QLineEdit(recordingRow_), "recordingField");
    connect(recordingField_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setJsonPath(text); });
    recording->addWidget(recordingField_, 1);
    auto* browseRecording = named(new QPushButton(QStringLiteral("Browse…"), recordingRow_), "browseRecording");
    connect(browseRecording, &QPushButton::clicked, this, [this] { model_.chooseJSON(); });
    recording->addWidget(browseRecording);
    stack->addWidget(recordingRow_);
    stack->addWidget(style::note(QStringLiteral("JSON (one document) and JSON Lines (one record per line) carry the "
                                                "same records as Quorvane Live CTS data recordings. New sessions are "
                                                "added to an existing compatible file."),
                                 box));
    stack->addWidget(style::divider(box));
    stack->addWidget(named(new ObsPanel(model_, box), "obsPanel"));
    stack->addWidget(style::divider(box));

    delayRow_ = named(new QWidget(box), "delayRow");
    auto* delay = row(delayRow_);
    delay->addWidget(style::label(QStringLiteral("Video sync delay"), delayRow_));
    delayField_ = named(new QLineEdit(delayRow_), "delayField");
    delayField_->setFixedWidth(75);
    delayField_->setPlaceholderText(QStringLiteral("0"));
    delayField_->setAccessibleName(QStringLiteral("Video sync delay in milliseconds"));
    // Keeps entries to plain decimals from 0 to 1e9 with up to three places. The locale has to
    // match delayValue(), which reads the text, or a decimal comma could be accepted here and
    // refused there. Unfinished input still reaches the handler below, which is why the handler
    // checks that it got a value.
    auto* validator = new QDoubleValidator(0, 1e9, 3, delayField_);
    validator->setNotation(QDoubleValidator::StandardNotation);
    validator->setLocale(QLocale::c());
    delayField_->setValidator(validator);
    connect(delayField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Text that is no number leaves the model's delay as it is.
        if (const auto value = delayValue(text)) model_.setVideoSyncDelayMS(*value);
    });
    delay->addWidget(delayField_);
    auto* ms = secondaryCaption(delayRow_);
    ms->setText(QStringLiteral("ms"));
    delay->addWidget(ms);
    auto* frames = named(new QPushButton(QStringLiteral("5 frames at 30 fps"), delayRow_), "fiveFramesButton");
    // Five frames at 30 frames per second last 5 / 30 s, or 166.67 ms, rounded here to whole
    // milliseconds.
    connect(frames, &QPushButton::clicked, this, [this] { model_.setVideoSyncDelayMS(167); });
    delay->addWidget(frames);
    auto* noDelay = named(new QPushButton(QStringLiteral("No delay"), delayRow_), "noDelayButton");
    connect(noDelay, &QPushButton::clicked, this, [this] { model_.setVideoSyncDelayMS(0); });
    delay->addWidget(noDelay);
    delay->addStretch(1);
    stack->addWidget(delayRow_);
    stack->addWidget(style::note(QStringLiteral("Delays text and JSON output to match your camera. Preview and raw "
                                                "capture stay immediate. 5 frames at 30 fps ≈ 167 ms; Save Settings "
                                                "keeps your choice."),
                                 box));
    stack->addWidget(style::note(QStringLiteral("Scores and period always hold their last values on dropout. These "
                                                "settings apply only to game and shot clocks; Show stale keeps the "
                                                "time with a [STALE] indicator. No local countdown is added."),
                                 box));

    staleRow_ = named(new QWidget(box), "staleRow");
    auto* stale = row(staleRow_);
    stale->addWidget(style::label(QStringLiteral("On stale clocks"), staleRow_));
    policyPicker_ = picker(staleRow_, "policyPicker", QStringLiteral("On stale clocks"), this,
                           [this](const QVariant& value) { model_.setStalePolicy(value.toString()); });
    policyPicker_->setFixedWidth(250);
    stale->addWidget(policyPicker_);
    staleStepper_ = named(new QDoubleSpinBox(staleRow_), "staleStepper");
    staleStepper_->setLocale(QLocale::c());
    staleStepper_->setRange(0.5, 60);
    staleStepper_->setSingleStep(0.5);
    staleStepper_->setDecimals(1);
    staleStepper_->setPrefix(QStringLiteral("After "));
    staleStepper_->setSuffix(QStringLiteral(" s"));
    staleStepper_->setFixedWidth(145);
    // Connected after the range is set, since a new spin box holds 0 and setRange() raises that to
    // 0.5, which would otherwise be sent to the model as if the user had chosen it. valueChanged
    // also fires for setValue(), so refreshOutputs() has to block signals when it updates the box.
    connect(staleStepper_, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { model_.setStaleSeconds(value); });
    stale->addWidget(staleStepper_);
    auto* save = named(new QPushButton(QStringLiteral("Save Settings"), staleRow_), "saveSettingsButton");
    connect(save, &QPushButton::clicked, this, [this] { model_.saveSettings(); });
    stale->addWidget(save);
    stale->addStretch(1);
    stack->addWidget(staleRow_);

    auto* write = row();
    writeButton_ = named(new QPushButton(box), "writeButton");
    // The button does not decide between start and stop itself; it leaves that to the model.
    // refreshOutputs() supplies the label and keeps the button disabled when neither is possible.
    connect(writeButton_, &QPushButton::clicked, this, [this] { model_.toggleWriting(); });
    write->addWidget(writeButton_);
    writeCaption_ = named(secondaryCaption(box), "writeCaption");
    write->addWidget(writeCaption_, 1);
    stack->addLayout(write);
    return box;
}

QWidget* CompanionView::buildFooter() {
    auto* footer = new QWidget(this);
    auto* line = row(footer, 12);
    message_ = named(secondaryCaption(footer), "message");
    message_->setWordWrap(true);
    // Limits the message to two lines plus 2 pixels, for example 34 pixels with a line spacing of
    // 16. A longer message is cut off instead of making the page taller.
    message_->setMaximumHeight(message_->fontMetrics().lineSpacing() * 2 + 2);
    line->addWidget(message_, 1);
    packets_ = named(secondaryCaption(footer), "packets");
    line->addWidget(packets_);
    showCaptureButton_ = named(new QPushButton(QStringLiteral("Show Capture"), footer), "showCaptureButton");
    connect(showCaptureButton_, &QPushButton::clicked, this, [this] { model_.revealCapture(); });
    line->addWidget(showCaptureButton_);
    return footer;
}

// Writing needs a selected scoreboard that has delivered at least one packet, and no capture may
// be loading. Live mode also needs a running connection; a replay may be paused. A capture that
// was just loaded, with its scoreboard still at 0 packets, therefore cannot be written until it
// has played some.
bool CompanionView::canWrite(const CompanionModel& model) {
    if (model.loadingCapture()) return false;
    if (model.mode() == live && !model.running()) return false;
    const auto* candidate = model.selectedCandidate();
    return candidate && candidate->packets > 0;
}

QString CompanionView::outputWarningMessage(const QString& mode) {
    QString text = QStringLiteral("Incoming values are not being written to text or JSON files. Enable an output "
                                  "below and click Start Writing, or continue previewing.");
    if (mode == live) text += QStringLiteral(" Raw receiver capture is still being recorded separately.");
    return text;
}

// Finds the line of text under a field's card. The tests run from special to general: a replay
// that has not reached the scoreboard's packets comes first, then live, then stale, and whatever
// else the freshness says ends at the request to select a scoreboard.
QString CompanionView::fieldStatus(const CompanionModel& model, const OutputField& field) {
    const auto id = q(field.id);
    const auto value = model.values().value(id);
    // A field that the model has no freshness for is treated as unselected and so reaches the last
    // line of the function.
    const auto freshness = model.freshness().value(id, QStringLiteral("unselected"));
    const bool clockField = field.id == "clock" || field.id == "shotclock";
    // The period can have a phase instead of a number. Its name is used only where the value is
    // empty, so a real period number takes precedence.
    const bool periodPhase = field.id == "period" && !model.phase().isEmpty();
    if (model.mode() == replay) {
        if (const auto* candidate = model.selectedCandidate(); candidate && candidate->packets == 0)
            return QStringLiteral("Waiting for this clock's packets");
    }
    // An empty value is normal for a live field. With the phase "HALF TIME" an empty period reads
    // "Half Time"; any other empty field is reported as blank on the scoreboard.
    if (freshness == live) {
        if (!value.isEmpty()) return QStringLiteral("Fresh");
        if (periodPhase) return capitalized(model.phase());
        return QStringLiteral("Blank on scoreboard");
    }
    if (freshness == QStringLiteral("stale")) {
        // Clocks are tested first because their last value is subject to the stale policy, so they
        // are never described as held. For the other fields a stale empty value means that nothing
        // was received, unless it is a period with a phase, which reads "Held · Half Time".
        if (clockField) return QStringLiteral("Stale");
        if (periodPhase && value.isEmpty()) return QStringLiteral("Held · ") + capitalized(model.phase());
        return value.isEmpty() ? QStringLiteral("Not received") : QStringLiteral("Held last value");
    }
    return model.selectionRequired() ? QStringLiteral("Choose a clock above") : QStringLiteral("Waiting for selection");
}

QString CompanionView::replayTime(double seconds) {
    // Negative, infinite and undefined times all count as 0, and the upper bound keeps the
    // conversion within the range of qint64.
    const qint64 s = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 9.0e15)) : 0;
    // Fractions of a second are already cut off, not rounded: 3725.9 becomes 3725, which is 1
    // hour, 62 % 60 = 2 minutes and 5 seconds, shown as "1:02:05". Hours are not padded and have
    // no upper limit of 24.
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

QString CompanionView::radioText(const QString& radio) {
    // Two different states of the model are shown with the same words; any other text is passed on
    // unchanged.
    if (radio == QStringLiteral("Not connected") || radio == QStringLiteral("Receiver disconnected"))
        return QStringLiteral("Linkfob Not Connected");
    return radio;
}

// The position under the user's hand wins over the model's until the scrub ends.
double CompanionView::shownReplayPosition() const { return scrubPosition_.value_or(model_.replayPosition()); }

// Ends a drag, click or key press on the slider by sending its last position to the model. Without
// a pending position it does nothing, so a release that follows no movement causes no seek, and a
// second call for the same gesture is harmless.
void CompanionView::endScrub() {
    if (!scrubPosition_) return;
    const double seconds = *scrubPosition_;
    // Cleared before the seek, because refreshReplay() leaves the slider alone while a position is
    // pending. If the seek leads to a refresh straight away, the slider can already follow the
    // model.
    scrubPosition_.reset();
    model_.seekReplay(seconds); // the model shows it at once, and the slider follows the model again
    refreshReplay();
}

// Reads the whole page again from the model, whatever it was that changed. The parts do not pass
// anything to one another, and the handlers above call single parts directly when just those need
// updating.
void CompanionView::refresh() {
    refreshHeader();
    refreshSource();
    refreshCandidates();
    refreshFields();
    refreshOutputs();
    style::setShown(errorLine_, !model_.error().isEmpty());
    errorLine_->setText(model_.error());
    style::setText(message_, model_.message());
    // The count is written in the user's locale, so 12345 may appear as "12,345", unlike the delay
    // field, which keeps to the C locale.
    style::setText(packets_, QLocale().toString(model_.packets()) + QStringLiteral(" packets"));
    style::setShown(showCaptureButton_, !model_.capture().isEmpty());
}

// The badge shows one state, and the order of the tests sets the priority: a missing selection
// hides the warning about file output, and both hide the writing state. "Preview only" is left
// when none of them applies.
void CompanionView::refreshHeader() {
    if (model_.selectionRequired()) {
        badge_->setSymbol(warningSymbol);
        badge_->setText(QStringLiteral("Select Pool Scoreboard"));
        badge_->setColor(style::orange);
    } else if (model_.outputWarning()) {
        badge_->setSymbol(warningSymbol);
        badge_->setText(QStringLiteral("File output is off"));
        badge_->setColor(style::orange);
    } else if (model_.writing()) {
        badge_->setSymbol(QStringLiteral("checkmark.circle.fill"));
        badge_->setText(QStringLiteral("Writing outputs"));
        badge_->setColor(style::green);
    } else {
        badge_->setSymbol(QStringLiteral("eye"));
        badge_->setText(QStringLiteral("Preview only"));
        badge_->setColor(style::secondary(this));
    }
}

void CompanionView::refreshSource() {
    const bool running = model_.running();
    inputPicker_->setCurrent(model_.sourceTab());
    // The input cannot be switched while something runs or a capture is loading.
    style::setEnabled(inputPicker_, !running && !model_.loadingCapture());
    // The badge follows the mode the model is in, while the pages below follow the chosen tab. The
    // two are separate values, so a change to one of these tests should not be copied to the
    // other.
    style::setShown(replayBadge_, model_.mode() == replay);
    style::setText(radio_, radioText(model_.radio()));

    const bool replayTab = model_.sourceTab() == replay;
    style::setShown(receiverPage_, model_.sourceTab() == QStringLiteral("receiver"));
    style::setShown(replayPage_, replayTab);
    // isHidden() reports whether this page itself was hidden. isVisible() would be false until the
    // window is on screen, and the first refresh, made from the constructor, would then leave the
    // page unfilled.
    if (!receiverPage_->isHidden()) refreshReceiver();
    // Only the page on show is refreshed; the other one may hold old contents until its tab is
    // chosen and a refresh runs.
    if (replayTab) refreshReplay();
}

void CompanionView::refreshReceiver() {
    const bool running = model_.running();
    const bool overBluetooth = model_.transport() == bluetooth;
    style::setItems(connectionPicker_, transports, model_.transport());
    style::setEnabled(connectionPicker_, !running);

    style::setShown(usbControls_, !overBluetooth);
    style::setShown(bluetoothControls_, overBluetooth);
    // The transports differ in what counts as chosen. Over Bluetooth the model's receiver id must
    // be in the current list, so a remembered receiver that has not been found yet does not enable
    // the button. Over USB a port that is not empty is enough.
    bool receiverChosen = false;
    if (overBluetooth) {
        // This entry with an empty id always heads the list, so the user can go back to having no
        // receiver chosen. The USB list has such an entry only when there are no ports.
        style::Items items{{QStringLiteral("Choose a Linkfob"), QString()}};
        for (const auto& receiver : model_.bluetoothReceivers()) {
            items.append({receiver.label, receiver.id});
            receiverChosen = receiverChosen || receiver.id == model_.bluetoothReceiver();
        }
        style::setItems(bluetoothPicker_, items, model_.bluetoothReceiver());
        style::setEnabled(bluetoothPicker_, !running);
        style::setEnabled(findButton_, !running);
    } else {
        style::Items items;
        if (model_.ports().isEmpty()) items.append({QStringLiteral("Linkfob Not Connected"), QString()});
        for (const auto& port : model_.ports()) items.append({port.label, port.id});
        style::setItems(usbPicker_, items, model_.port());
        style::setEnabled(usbPicker_, !running);
        receiverChosen = !model_.port().isEmpty();
    }
    style::setText(connectButton_, running ? QStringLiteral("Disconnect") : QStringLiteral("Connect Linkfob"));
    // While running, the button means disconnect and must not depend on the chosen receiver, which
    // may have dropped out of the list in the meantime.
    style::setEnabled(connectButton_, model_.ready() && (running || receiverChosen));

    style::setShown(bluetoothStatus_, overBluetooth);
    style::setShown(bluetoothNote_, overBluetooth);
    style::setText(bluetoothStatus_, model_.bluetoothStatus());
    style::setShown(receiverName_, !model_.receiverName().isEmpty());
    style::setText(receiverName_, QStringLiteral("Linkfob: ") + model_.receiverName());
    // The path is locked for the length of a connection, including the "Save To…" and "Automatic"
    // buttons in the same row.
    style::setEnabled(captureRow_, !running);
    style::setText(captureField_, model_.capturePath());
}

void CompanionView::refreshReplay() {
    const bool running = model_.running();
    const bool loading = model_.loadingCapture();
    // Loading comes first because a path may already be set at that time; the hint to choose a
    // recording is left for when there is neither.
    if (loading) {
        style::setText(replayFile_, QStringLiteral("Loading capture and discovering clocks…"));
    } else if (!model_.replayPath().isEmpty()) {
        style::setText(replayFile_, model_.replayPath());
    } else {
        style::setText(replayFile_, QStringLiteral("Choose a .pcap recording to preview at home"));
    }
    style::setEnabled(openCaptureButton_, !running && !loading);
    style::setEnabled(speedPicker_, !running && !loading);
    // findData() gives −1 for a speed that is not in the list, and setting that index leaves the
    // picker without a choice instead of showing a wrong one.
    const int speed = speedPicker_->findData(model_.replaySpeed());
    if (speedPicker_->currentIndex() != speed) speedPicker_->setCurrentIndex(speed);
    style::setText(playButton_, running ? QStringLiteral("Stop") : QStringLiteral("Play"));
    // While running, the button stops the replay and needs no path; otherwise there has to be a
    // capture to play.
    style::setEnabled(playButton_, model_.ready() && !loading && (running || !model_.replayPath().isEmpty()));

    const bool replaying = model_.mode() == replay;
    style::setShown(replayTransport_, replaying);
    // The duration and position below matter only in replay mode, when the transport is on show.
    if (!replaying) return;
    style::setText(pauseButton_, running ? QStringLiteral("Pause") : QStringLiteral("Resume"));
    // With no packets yet, a loaded capture has not been played, so there is nothing to pause or
    // resume; the user begins with Play.
    style::setEnabled(pauseButton_, model_.ready() && model_.replayDuration() > 0 && model_.packets() != 0);
    // The range is kept at one step or more even for an empty capture: a duration of 0 is raised
    // to 0.001 s, which is one step. A capture of 90.5 s gives 90500 steps.
    const int maximum = std::max(sliderUnits(std::max(model_.replayDuration(), 0.001)), 1);
    if (replaySlider_->maximum() != maximum) replaySlider_->setRange(0, maximum);
    // While dragging, the slider belongs to the hand that holds it.
    if (!replaySlider_->isSliderDown() && !scrubPosition_) {
        // Reached only if the slider is not held and no position is pending. Both tests are
        // needed, because a key press leaves a pending position without the slider being held.
        const int value = sliderUnits(model_.replayPosition());
        if (replaySlider_->value() != value) {
            // Keeps a position that comes from the model from being announced by the slider like a
            // new one.
            const QSignalBlocker blocker(replaySlider_);
            replaySlider_->setValue(value);
        }
    }
    style::setEnabled(replaySlider_, model_.replayDuration() > 0);
    // Uses the pending position if there is one, so the time moves along with a drag although the
    // model still has the old position.
    style::setText(replayTimeLabel_,
                   replayTime(shownReplayPosition()) + QStringLiteral(" / ") + replayTime(model_.replayDuration()));
}

void CompanionView::refreshCandidates() {
    const auto& candidates = model_.candidates();
    const auto* selected = model_.selectedCandidate();
    const bool liveMode = model_.mode() == live;
    style::setShown(multipleScoreboards_, candidates.size() >= 2);

    // Diagnostics are about the radio link, so they need live mode, a running connection and a
    // receiver that is ready; a replay never shows them.
    style::setShown(diagnostics_, liveMode && model_.running() && model_.receiverReady());
    if (!diagnostics_->isHidden()) {
        // The notice goes away with the first scoreboard found, while the packet line below it
        // stays. Its text is set below even when it is hidden.
        style::setShown(diagnosticsNotice_, candidates.isEmpty());
        // Tells two cases apart when no scoreboard is found: nothing has been heard at all, or
        // there is traffic that could not be decoded.
        if (model_.packets() == 0) {
            diagnosticsNotice_->setNotice(
                QStringLiteral("antenna.radiowaves.left.and.right"),
                QStringLiteral("Linkfob connected · No radio packets yet"), palette().color(QPalette::WindowText),
                QStringLiteral("The receiver link is working. Allow a full channel scan (about "
                               "24 seconds). No received packets does not prove the pool "
                               "transmitter is off."));
        } else {
            diagnosticsNotice_->setNotice(
                QStringLiteral("exclamationmark.triangle"),
                QStringLiteral("Radio traffic received · No supported scoreboard decoded"),
                palette().color(QPalette::WindowText),
                QStringLiteral("The receiver link is working, but these radio packets have not "
                               "matched a supported scoreboard format. Keep the raw capture for "
                               "compatibility analysis."));
        }
        // There is no age to show until one is known, so the line is hidden then. Seconds are cut
        // to whole numbers: 2.9 is shown as "2 s ago".
        const auto age = model_.lastRadioPacketAge();
        style::setShown(lastPacket_, age.has_value());
        if (age)
            style::setText(lastPacket_, QStringLiteral("Last radio packet %1 s ago · %2 packets received")
                                            .arg(qint64(*age))
                                            .arg(model_.packets()));
    }

    // A missing selection takes priority over the output warning, as it does in the header badge.
    // If neither applies, the notice keeps its last text and is only hidden below.
    if (model_.selectionRequired()) {
        notice_->setNotice(
            warningSymbol, QStringLiteral("Select Pool Scoreboard"), style::orange,
            model_.mode() == replay && model_.packets() == 0
                ? QStringLiteral("Capture loaded. Select one pool scoreboard below, then press Play to "
                                 "preview its values.")
                : QStringLiteral("Select one pool scoreboard below to show values and enable file output."));
    } else if (model_.outputWarning()) {
        notice_->setNotice(warningSymbol, QStringLiteral("File output is off — preview only"), style::orange,
                           outputWarningMessage(model_.mode()));
    }
    style::setShown(notice_, model_.selectionRequired() || model_.outputWarning());

    style::Items items;
    // The placeholder appears only while no candidate matches the selection. It carries the
    // model's selected id as its value, even one that is no longer in the list, so that the id
    // given to setItems() below has an entry of its own.
    if (!selected) items.append({QStringLiteral("Choose a pool scoreboard…"), model_.selectedID()});
    for (const auto& candidate : candidates) items.append({candidate.label(), candidate.id});
    style::setItems(candidatePicker_, items, model_.selectedID());
    style::setEnabled(candidatePicker_, !model_.loadingCapture());
    // Frames the picker while a selection is needed; an empty style sheet removes the frame. The
    // selector names the wrapper, so the picker inside it does not get a border too.
    style::setStyleSheet(candidateOutline_,
                         model_.selectionRequired()
                             ? QStringLiteral("#candidateOutline { border: 2px solid %1; border-radius: 6px; }")
                                   .arg(style::orange.name())
                             : QString());

    style::setShown(candidateStatus_, selected != nullptr);
    style::setShown(savedSelection_, selected && model_.selectionRestored());
    style::setShown(rssi_, selected && selected->rssi);
    if (selected) {
        const bool replaying = model_.mode() == replay;
        const bool fresh = anyLive(model_);
        // The capture holds this scoreboard but the replay has not reached its packets. Calling
        // the signal lost would be misleading here, so this case is handled first.
        if (replaying && selected->packets == 0) {
            style::setText(candidateStatus_, QStringLiteral("Ready in capture"));
            style::setTextColor(candidateStatus_, style::secondary(this));
        } else {
            // In a replay the text stays the same and only the colour tells whether a field is
            // live: green if at least one is, orange if not. In live mode text and colour change
            // together.
            style::setText(candidateStatus_, replaying ? QStringLiteral("Saved scoreboard data")
                                             : fresh   ? QStringLiteral("Syncwell Active")
                                                       : QStringLiteral("Scoreboard Signal Lost"));
            style::setTextColor(candidateStatus_, fresh ? style::green : style::orange);
        }
        if (selected->rssi) style::setText(rssi_, QStringLiteral("%1 dBm").arg(*selected->rssi));
    }

    const auto& home = model_.homeTeam();
    SegmentedPicker::Options teams;
    // "Not set" is offered only while no home team is known. After a choice has been made the list
    // has just the two teams, so the user can swap them but not clear the choice.
    if (home.isEmpty()) teams.append({QStringLiteral("Not set"), QString()});
    teams.append({QStringLiteral("Dark"), QStringLiteral("dark")});
    teams.append({QStringLiteral("Light"), QStringLiteral("light")});
    homeTeamPicker_->setOptions(teams);
    homeTeamPicker_->setCurrent(home);
    style::setEnabled(homeTeamPicker_, model_.ready());
    // The away team is derived, not stored: "dark" gives "Home: Dark · Away: Light", and any other
    // home team gives Dark as the away team.
    style::setText(homeTeamCaption_, home.isEmpty() ? QStringLiteral("Choose the home team for this game.")
                                                    : QStringLiteral("Home: ") + capitalized(home) +
                                                          QStringLiteral(" · Away: ") +
                                                          (home == QStringLiteral("dark") ? QStringLiteral("Light")
                                                                                          : QStringLiteral("Dark")));
    style::setShown(savedAutomatically_, !home.isEmpty());
}

// Looks up each field by its id. An id the model does not have gives empty texts and is not live,
// so its card is still updated, with the status that fieldStatus() finds for an unselected field.
void CompanionView::refreshFields() {
    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        const auto id = q(outputFields[i].id);
        cards_[i]->update(model_.teamRoles().value(id), model_.values().value(id),
                          model_.freshness().value(id) == live, fieldStatus(model_, outputFields[i]));
    }
}

// While files are being written, the settings here are locked and only the write button stays in
// use. The text and JSON switches also control the rows that belong to them: paths need the first,
// the recording file the second. The format can be changed with recording off.
void CompanionView::refreshOutputs() {
    const bool writing = model_.writing();
    const bool text = model_.textEnabled();
    const bool json = model_.jsonEnabled();
    style::setEnabled(useDocumentsButton_, !writing);
    style::setEnabled(chooseFolderButton_, !writing && text);
    for (auto* toggle : {textToggle_, jsonToggle_}) style::setEnabled(toggle, !writing);
    // The box is set only if it differs from the model, so a click the model did not accept is
    // undone by the next refresh.
    if (textToggle_->isChecked() != text) textToggle_->setChecked(text);
    if (jsonToggle_->isChecked() != json) jsonToggle_->setChecked(json);
    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        style::setEnabled(pathRows_[i], !writing && text);
        style::setText(pathFields_[i], model_.paths().value(q(outputFields[i].id)));
    }
    style::setEnabled(formatRow_, !writing);
    style::setItems(formatPicker_, formats, model_.jsonFormat());
    style::setEnabled(recordingRow_, !writing && json);
    style::setText(recordingField_, model_.jsonPath());
    // Follows the chosen format, so picking JSON Lines suggests "kestrin.jsonl".
    const auto placeholder = QStringLiteral("kestrin.") + model_.jsonFormat();
    if (recordingField_->placeholderText() != placeholder) recordingField_->setPlaceholderText(placeholder);

    style::setEnabled(delayRow_, !writing);
    // Compares numbers, not texts, so that typing is not disturbed: "167." and "167.0" both equal
    // a delay of 167 and stay as typed, and an empty field stays empty at a delay of 0. Text that
    // is no number is replaced by the model's delay, as is a different number.
    const auto typed = delayValue(delayField_->text());
    if (!typed || *typed != model_.videoSyncDelayMS()) delayField_->setText(delayText(model_.videoSyncDelayMS()));
    style::setEnabled(staleRow_, !writing);
    style::setItems(policyPicker_, policies, model_.stalePolicy());
    if (staleStepper_->value() != model_.staleSeconds()) {
        // setValue() would otherwise send the value back to the model. That matters if the model's
        // value lies outside the range: 90 is shown as 60, and without the block that 60 would
        // overwrite it.
        const QSignalBlocker blocker(staleStepper_);
        staleStepper_->setValue(model_.staleSeconds());
    }

    style::setText(writeButton_, writing ? QStringLiteral("Stop Writing") : QStringLiteral("Start Writing"));
    // The colour follows the action on offer, orange to stop and blue to start. Disabled buttons
    // take theirs from the palette instead, so they do not look ready for use.
    style::setStyleSheet(
        writeButton_,
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 5px 14px; }"
                       "QPushButton:disabled { background: palette(midlight); color: palette(mid); }")
            .arg((writing ? style::orange : style::blue).name()));
    // Sending values to OBS counts as an output too, so writing can start with both kinds of file
    // switched off.
    const bool push = model_.obs().settings().enabled;
    // Stopping has to stay possible after the conditions for starting have gone, for example when
    // the receiver disconnects, so canWrite() and the outputs are asked for only when not yet
    // writing.
    style::setEnabled(writeButton_, model_.ready() && (writing || (canWrite(model_) && (text || json || push))));
    style::setText(writeCaption_, writing ? QStringLiteral("Complete files are replaced atomically when values change.")
                                          : QStringLiteral("Both outputs off means preview only. Save Settings retains "
                                                           "your choices."));
}

} // namespace tg
