/*
 * Builds the box that picks between a live receiver and a saved capture, and mirrors the companion
 * model into its widgets. Control runs one way, from a widget's signal to a setter or an action
 * sent on the model; state runs the other way, when refresh() reads the model and writes texts,
 * enabled states and visibility. The only state of its own is the scrub position, which stands in
 * for the model's replay position until a seek is handed over. Both pages exist from construction
 * on, while the capture settings are made on request and are refreshed only once they exist.
 */
#include "app/ui/panels/InputPanel.h"

#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "app/ui/widgets/SegmentedPicker.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tg {

using style::fixedLabel;
using style::named;
using style::row;
using style::secondaryCaption;
using words::bluetooth;
using words::replay;

namespace {


// Label first, then the transport id. The id is what the connection picker hands to setTransport()
// and what refreshReceiver() compares to decide between the USB and the Bluetooth controls.
const style::Items transports{{QStringLiteral("Bluetooth"), bluetooth}, {QStringLiteral("USB"), words::usb}};

// Slider steps are milliseconds of the capture.
int sliderUnits(double seconds) { return int(std::lround(std::clamp(seconds, 0.0, 2.0e6) * 1000.0)); }

} // namespace

// Keeps a reference to the model, which must outlive the panel because the signal handlers use it.
// Nothing here reads the model's state, so the widgets show real values only after the owner has
// called refresh().
InputPanel::InputPanel(CompanionModel& model, QWidget* parent)
    : QGroupBox(QStringLiteral("Linkfob"), parent), model_(model) {
    setObjectName(QStringLiteral("linkfobBox"));
    auto* inner = new QVBoxLayout(this);
    inner->setSpacing(8);
    inner->setContentsMargins(8, 6, 8, 8);

    auto* input = row();
    input->addWidget(style::label(QStringLiteral("Input"), this));
    inputPicker_ = named(new SegmentedPicker(this), QStringLiteral("inputPicker"));
    inputPicker_->setAccessibleName(QStringLiteral("Input"));
    // The second text of each option is the tab id that `picked` hands to setSourceTab().
    // refresh() compares the same ids to choose the page, so a change here needs the same change
    // there.
    inputPicker_->setOptions({{QStringLiteral("Linkfob"), QStringLiteral("receiver")},
                              {QStringLiteral("Saved capture"), replay}});
    inputPicker_->setFixedWidth(250);
    connect(inputPicker_, &SegmentedPicker::picked, this, [this](const QString& tab) { model_.setSourceTab(tab); });
    input->addWidget(inputPicker_);
    replayBadge_ = named(style::label(QStringLiteral("REPLAY"), this), QStringLiteral("replayBadge"));
    auto badgeFont = style::caption(replayBadge_);
    badgeFont.setBold(true);
    replayBadge_->setFont(badgeFont);
    style::setTextColor(replayBadge_, style::orange);
    input->addWidget(replayBadge_);
    radio_ = named(secondaryCaption(this), QStringLiteral("radioStatus"));
    radio_->setAccessibleName(QStringLiteral("Linkfob status"));
    // A long status is cut at the side, never widening the page; its tooltip has it whole.
    radio_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The ignored width above lets the layout shrink the label below its text; this keeps at least
    // 80 pixels of the status readable.
    radio_->setMinimumWidth(80);
    input->addWidget(radio_, 1);
    inner->addLayout(input);

    // Both pages sit in the same column, and refresh() shows the one that belongs to the chosen
    // source tab.
    inner->addWidget(buildReceiverPage());
    inner->addWidget(buildReplayPage());
}

// Lays out the connection picker, then one row that holds the USB controls, the Bluetooth controls
// and the connect button, then the status line. The pickers are left empty here; refreshReceiver()
// fills them and shows the controls of the transport in use.
QWidget* InputPanel::buildReceiverPage() {
    receiverPage_ = named(new QWidget(this), QStringLiteral("receiverPage"));
    auto* page = style::column(receiverPage_, 6);

    auto* connection = row();
    auto* connectionLabel = style::label(QStringLiteral("Connection"), receiverPage_);
    connection->addWidget(connectionLabel);
    connectionPicker_ = style::comboBox(receiverPage_, QStringLiteral("connectionPicker"), connectionLabel);
    // Room for nine characters, the length of "Bluetooth", the longer of the two labels.
    connectionPicker_->setMinimumContentsLength(9);
    // `activated` is emitted for a user's choice only, not when code changes the items or the
    // index. That lets the refresh methods rewrite this picker and the others on these pages
    // without the change coming back to the model as a choice.
    connect(connectionPicker_, &QComboBox::activated, this,
            [this](int index) { model_.setTransport(connectionPicker_->itemData(index).toString()); });
    connection->addWidget(connectionPicker_);
    connection->addStretch(1);
    page->addLayout(connection);

    auto* receiver = row();

    // The USB and Bluetooth controls have the same stretch in this row. Since refreshReceiver()
    // shows just one of them, that one gets the whole width beside the connect button.
    usbControls_ = named(new QWidget(receiverPage_), QStringLiteral("usbControls"));
    auto* usb = row(usbControls_);
    auto* usbLabel = style::label(QStringLiteral("USB Linkfob"), usbControls_);
    usb->addWidget(usbLabel);
    usbPicker_ = style::comboBox(usbControls_, QStringLiteral("usbPicker"), usbLabel);
    usbPicker_->setMinimumContentsLength(18);
    connect(usbPicker_, &QComboBox::activated, this,
            [this](int index) { model_.setPort(usbPicker_->itemData(index).toString()); });
    usb->addWidget(usbPicker_, 1);
    auto* refreshButton = named(new QToolButton(usbControls_), QStringLiteral("refreshButton"));
    refreshButton->setIcon(style::symbol(QStringLiteral("arrow.clockwise")));
    refreshButton->setToolTip(QStringLiteral("Refresh Linkfobs"));
    refreshButton->setAccessibleName(QStringLiteral("Refresh Linkfobs"));
    // Only asks for the ports; no answer is handled here. The picker takes whatever model_.ports()
    // holds at the next refresh.
    connect(refreshButton, &QToolButton::clicked, this, [this] { model_.send({{"action", "ports"}}); });
    usb->addWidget(refreshButton);
    receiver->addWidget(usbControls_, 1);

    bluetoothControls_ = named(new QWidget(receiverPage_), QStringLiteral("bluetoothControls"));
    auto* ble = row(bluetoothControls_);
    auto* bluetoothLabel = style::label(QStringLiteral("Bluetooth Linkfob"), bluetoothControls_);
    ble->addWidget(bluetoothLabel);
    bluetoothPicker_ = style::comboBox(bluetoothControls_, QStringLiteral("bluetoothPicker"), bluetoothLabel);
    bluetoothPicker_->setMinimumContentsLength(16);
    connect(bluetoothPicker_, &QComboBox::activated, this,
            [this](int index) { model_.setBluetoothReceiver(bluetoothPicker_->itemData(index).toString()); });
    ble->addWidget(bluetoothPicker_, 1);
    findButton_ = named(new QPushButton(QStringLiteral("Find Linkfob"), bluetoothControls_), QStringLiteral("findButton"));
    connect(findButton_, &QPushButton::clicked, this, [this] { model_.send({{"action", "bluetooth_scan"}}); });
    ble->addWidget(findButton_);
    receiver->addWidget(bluetoothControls_, 1);

    connectButton_ = named(new QPushButton(QStringLiteral("Connect Linkfob"), receiverPage_), QStringLiteral("connectButton"));
    // Asks the model at the moment of the click instead of going by the button's caption, which is
    // only as recent as the last refresh.
    connect(connectButton_, &QPushButton::clicked, this, [this] {
        if (model_.running()) {
            model_.stop();
        } else {
            model_.connectReceiver();
        }
    });
    receiver->addWidget(connectButton_);
    page->addLayout(receiver);

    // The receiver's state on one line that keeps its height, so nothing moves when it changes.
    auto* statusLine = new QWidget(receiverPage_);
    // Both labels on this line can be hidden at once, over USB with no receiver name. Without a
    // minimum of one caption line plus 2 pixels it would then collapse and the page would shift.
    statusLine->setMinimumHeight(QFontMetrics(style::caption(this)).height() + 2);
    auto* status = row(statusLine, 10);
    bluetoothStatus_ = named(secondaryCaption(receiverPage_), QStringLiteral("bluetoothStatus"));
    // A long status gives way to the receiver's name beside it; refreshReceiver() puts the whole
    // text in the tooltip.
    bluetoothStatus_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(bluetoothStatus_, 1);
    receiverName_ = named(secondaryCaption(receiverPage_), QStringLiteral("receiverName"));
    status->addWidget(receiverName_);
    page->addWidget(statusLine);
    // Advice for connecting: on the button it is about, and in Help ▸ Getting Started,
    // rather than lines on the page that would come and go.
    findButton_->setToolTip(QStringLiteral("Linkfob uses its existing firmware and advertised name, such as "
                                           "Kestrin-QuorvaneLive. Disconnect it from Quorvane Live first; one "
                                           "Bluetooth connection is supported at a time. Pool scoreboard discovery "
                                           "can take about 24 seconds."));
    page->addStretch(1);
    return receiverPage_;
}

// The widgets belong to `parent`, but the panel keeps plain pointers to four of them and writes to
// them in refreshReceiver(). They must therefore live as long as the panel is refreshed. Call it
// once: a second call would move the pointers to the new widgets, and the first set would no
// longer follow the model.
QWidget* InputPanel::makeCaptureSettings(QWidget* parent) {
    auto* settings = named(new QWidget(parent), QStringLiteral("captureSettings"));
    auto* stack = style::column(settings, 6);
    captureRow_ = named(new QWidget(settings), QStringLiteral("captureRow"));
    auto* capture = row(captureRow_);
    capture->addWidget(fixedLabel(QStringLiteral("Raw capture"), captureRow_));
    captureField_ = named(new QLineEdit(captureRow_), QStringLiteral("captureField"));
    captureField_->setAccessibleName(QStringLiteral("Raw capture file"));
    captureField_->setPlaceholderText(QStringLiteral("Automatic filename in Documents/Kestrin Captures"));
    // `textEdited` reports typing only, not setText(), so the path that a refresh writes into the
    // field is not sent back to the model. Each keystroke passes the whole text on.
    connect(captureField_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setCapturePath(text); });
    capture->addWidget(captureField_, 1);
    auto* saveTo = named(new QPushButton(QStringLiteral("Save To…"), captureRow_), QStringLiteral("saveToButton"));
    saveTo->setAccessibleName(QStringLiteral("Save raw capture to"));
    connect(saveTo, &QPushButton::clicked, this, [this] { model_.chooseCapture(); });
    capture->addWidget(saveTo);
    auto* automatic = named(new QPushButton(QStringLiteral("Automatic"), captureRow_), QStringLiteral("automaticButton"));
    automatic->setAccessibleName(QStringLiteral("Automatic raw capture filename"));
    // An empty path stands for the automatic filename. The next refresh empties the field, and its
    // placeholder then says where the file goes.
    connect(automatic, &QPushButton::clicked, this, [this] { model_.setCapturePath(QString()); });
    capture->addWidget(automatic);
    stack->addWidget(captureRow_);
    stack->addWidget(style::note(QStringLiteral("A new PCAP and raw serial/metadata sidecars are saved on Connect. "
                                                "Existing files are never overwritten; a name in use gets the next "
                                                "free number."),
                                 settings));

    auto* reconnectRow = named(new QWidget(settings), QStringLiteral("reconnectRow"));
    auto* reconnect = row(reconnectRow);
    autoReconnect_ = named(new QCheckBox(QStringLiteral("Reconnect and resume automatically"), reconnectRow),
                           QStringLiteral("autoReconnect"));
    autoReconnect_->setAccessibleName(QStringLiteral("Reconnect and resume automatically"));
    // `toggled` is also emitted when code changes the box, so refreshReceiver() has to block its
    // signals while it copies the model's value.
    connect(autoReconnect_, &QCheckBox::toggled, this, [this](bool on) { model_.setAutoReconnect(on); });
    reconnect->addWidget(autoReconnect_);
    reconnect->addStretch(1);
    auto* giveUpLabel = new QLabel(QStringLiteral("Give up after"), reconnectRow);
    reconnect->addWidget(giveUpLabel);
    giveUp_ = named(new QSpinBox(reconnectRow), QStringLiteral("reconnectGiveUp"));
    // Set before the signal is connected. A new spin box holds 0, and a range that starts at 1
    // moves it to 1; with the connection already made, that change would reach the model as if the
    // user had chosen one minute.
    giveUp_->setRange(1, 120);
    giveUp_->setSuffix(QStringLiteral(" min"));
    giveUp_->setAccessibleName(QStringLiteral("Give up reconnecting after minutes"));
    giveUpLabel->setBuddy(giveUp_);
    connect(giveUp_, &QSpinBox::valueChanged, this, [this](int minutes) { model_.setReconnectGiveUpMinutes(minutes); });
    reconnect->addWidget(giveUp_);
    stack->addWidget(reconnectRow);
    return settings;
}

// Lays out a file row, which is there whenever the page is, and below it the transport row, which
// refreshReplay() shows only in replay mode. The slider reports a drag, a value set from outside
// and a key or groove click through different signals, and all of them end in endScrub().
QWidget* InputPanel::buildReplayPage() {
    replayPage_ = named(new QWidget(this), QStringLiteral("replayPage"));
    auto* page = style::column(replayPage_, 6);

    auto* file = row();
    replayFile_ = named(style::label(QString(), replayPage_), QStringLiteral("replayFile"));
    replayFile_->setAccessibleName(QStringLiteral("Saved capture"));
    replayFile_->setMinimumWidth(120);
    // The label takes the width that the row leaves over instead of asking for the length of its
    // path; refreshReplay() shortens the text to that width.
    replayFile_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    replayFile_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    file->addWidget(replayFile_, 1);
    openCaptureButton_ =
        named(new QPushButton(QStringLiteral("Open Capture…"), replayPage_), QStringLiteral("openCaptureButton"));
    connect(openCaptureButton_, &QPushButton::clicked, this, [this] { model_.chooseReplay(); });
    file->addWidget(openCaptureButton_);
    auto* speedLabel = style::label(QStringLiteral("Speed"), replayPage_);
    file->addWidget(speedLabel);
    speedPicker_ = style::comboBox(replayPage_, QStringLiteral("speedPicker"), speedLabel);
    speedPicker_->setMinimumContentsLength(4);
    connect(speedPicker_, &QComboBox::activated, this,
            [this](int index) { model_.setReplaySpeed(speedPicker_->itemData(index).toDouble()); });
    // Each speed is kept as a double in the item's data, so 10.0 reads "10×" and refreshReplay()
    // can find the model's speed by its value. Filling the picker does not emit `activated`, so
    // the model's speed stays as it is.
    for (const double speed : {1.0, 10.0, 50.0})
        speedPicker_->addItem(QStringLiteral("%1×").arg(speed), speed);
    file->addWidget(speedPicker_);
    playButton_ = named(new QPushButton(QStringLiteral("Play"), replayPage_), QStringLiteral("playButton"));
    connect(playButton_, &QPushButton::clicked, this, [this] {
        if (model_.running()) {
            model_.stop();
        } else {
            model_.playReplay();
        }
    });
    file->addWidget(playButton_);
    page->addLayout(file);

    replayTransport_ = named(new QWidget(replayPage_), QStringLiteral("replayTransport"));
    auto* transportColumn = style::column(replayTransport_, 4);
    auto* transport = row();
    pauseButton_ = named(new QPushButton(QStringLiteral("Pause"), replayTransport_), QStringLiteral("pauseButton"));
    // The speed goes along with both actions. The speed picker is enabled while nothing runs, so
    // the speed sent with "resume" can differ from the one that was playing before the pause.
    connect(pauseButton_, &QPushButton::clicked, this, [this] {
        model_.send({{"action", model_.running() ? "pause" : "resume"}, {"speed", model_.replaySpeed()}});
    });
    transport->addWidget(pauseButton_);
    replaySlider_ = named(new QSlider(Qt::Horizontal, replayTransport_), QStringLiteral("replaySlider"));
    replaySlider_->setAccessibleName(QStringLiteral("Replay position"));
    // Without tracking, value() stays put during a drag and only `sliderMoved` reports the handle.
    // Otherwise `valueChanged` would fire for each step of the drag as well.
    replaySlider_->setTracking(false);
    replaySlider_->setSingleStep(arrowStepMS);
    replaySlider_->setPageStep(pageStepMS);
    // A drag only previews. The position is stored in seconds, 12500 becoming 12.5, and the
    // refresh shows it in the time label; the seek waits for the release.
    connect(replaySlider_, &QSlider::sliderMoved, this, [this](int value) {
        scrubPosition_ = value / 1000.0;
        refreshReplay();
    });
    connect(replaySlider_, &QSlider::sliderReleased, this, [this] { endScrub(); });
    // A value set from outside a drag (a screen reader's "set value") seeks there at
    // once. The window's own updates are made with the signals blocked.
    connect(replaySlider_, &QSlider::valueChanged, this, [this](int value) {
        // Two changes are not a request to seek: one during a drag, which the release will finish,
        // and one that already matches the position shown, as after a seek that has just been
        // handled. With the replay at 12.5 seconds, 12500 is ignored and 13000 seeks to 13.
        if (replaySlider_->isSliderDown() || value == sliderUnits(shownReplayPosition())) return;
        scrubPosition_ = value / 1000.0;
        endScrub();
    });
    // A click on the groove or a key press jumps at once, like a drag that ends there.
    connect(replaySlider_, &QSlider::actionTriggered, this, [this](int action) {
        // SliderMove is Qt's action for a moved handle, which the drag handlers above already
        // cover, and SliderNoAction moves nothing.
        if (action == QAbstractSlider::SliderMove || action == QAbstractSlider::SliderNoAction) return;
        // Read from sliderPosition() because this signal comes after the slider has moved its
        // position but before it updates its value. An arrow key at 5000 gives a position of 6000
        // here while value() still says 5000.
        scrubPosition_ = replaySlider_->sliderPosition() / 1000.0;
        // With the handle held down the position stays pending, and the release ends it.
        if (!replaySlider_->isSliderDown()) endScrub();
    });
    transport->addWidget(replaySlider_, 1);
    replayTimeLabel_ = named(style::label(QString(), replayTransport_), QStringLiteral("replayTime"));
    replayTimeLabel_->setAccessibleName(QStringLiteral("Replay time"));
    replayTimeLabel_->setFont(style::fixedDigits(this, font().pointSizeF()));
    // A fixed width keeps the slider beside it from changing length as the time's text does.
    replayTimeLabel_->setFixedWidth(145);
    replayTimeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    transport->addWidget(replayTimeLabel_);
    transportColumn->addLayout(transport);
    transportColumn->addWidget(style::note(QStringLiteral("Drag to seek within the capture. Seeking or pausing stops "
                                                          "file output; press Start Writing to enable it again."),
                                           replayTransport_));
    // Its place is kept before a capture plays, so nothing moves when it appears.
    auto keep = replayTransport_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    replayTransport_->setSizePolicy(keep);
    page->addWidget(replayTransport_);
    page->addStretch(1);
    return replayPage_;
}

// A pending scrub wins over the model's position. The time label and the slider's `valueChanged`
// check both go by this, so they agree on what is being shown.
double InputPanel::shownReplayPosition() const { return scrubPosition_.value_or(model_.replayPosition()); }

// Turns the pending scrub into one seek on the model and redraws from there.
void InputPanel::endScrub() {
    // A handle pressed and released without moving has left nothing pending, and so has a scrub
    // that was already ended; neither sends a seek.
    if (!scrubPosition_) return;
    const double seconds = *scrubPosition_;
    // Cleared before the seek, so that a refresh from here on reads the model. While a scrub is
    // set, refreshReplay() leaves the slider alone.
    scrubPosition_.reset();
    model_.seekReplay(seconds); // the model shows it at once, and the slider follows the model again
    refreshReplay();
}

// Copies the model into the header row, then shows the page of the chosen tab and updates the
// controls. Safe to repeat: it only reads the model.
void InputPanel::refresh() {
    const bool running = model_.running();
    inputPicker_->setCurrent(model_.sourceTab());
    // The input cannot be switched while something runs or while a capture is loading.
    style::setEnabled(inputPicker_, !running && !model_.loadingCapture());
    // The badge follows the mode, not the tab: picking the saved capture tab does not show it
    // until the model's mode is replay too.
    style::setShown(replayBadge_, model_.mode() == replay);
    style::setText(radio_, CompanionView::radioText(model_.radio()));
    radio_->setToolTip(radio_->text());

    const bool replayTab = model_.sourceTab() == replay;
    // Done before refreshReceiver(), which returns early while this page is hidden. In the other
    // order, a switch to this tab would bring the page up with the controls of an earlier refresh.
    style::setShown(receiverPage_, model_.sourceTab() == QStringLiteral("receiver"));
    style::setShown(replayPage_, replayTab);
    // The capture path is a setting of the receiver, saved or not.
    refreshReceiver();
    if (replayTab) refreshReplay();
}

// Works in two parts. The capture settings live outside the page and are updated whichever tab is
// chosen; the connection controls are updated only while their page is shown.
void InputPanel::refreshReceiver() {
    const bool running = model_.running();
    // Null until makeCaptureSettings() has run. It sets all four pointers used below, so this one
    // test covers them.
    if (captureRow_) {
        style::setEnabled(captureRow_, !running);
        style::setText(captureField_, model_.capturePath());
        // setChecked() and setValue() emit the same signals as a user's change. Without the
        // blockers, the model's own values would be written back to it in the middle of a refresh.
        const QSignalBlocker quietSwitch(autoReconnect_);
        autoReconnect_->setChecked(model_.autoReconnect());
        const QSignalBlocker quietTime(giveUp_);
        giveUp_->setValue(model_.reconnectGiveUpMinutes());
        style::setEnabled(giveUp_, model_.autoReconnect());
    }
    if (receiverPage_->isHidden()) return;

    const bool overBluetooth = model_.transport() == bluetooth;
    style::setItems(connectionPicker_, transports, model_.transport());
    style::setEnabled(connectionPicker_, !running);

    style::setShown(usbControls_, !overBluetooth);
    style::setShown(bluetoothControls_, overBluetooth);
    // Decides whether there is something to connect to. Over Bluetooth the model's receiver counts
    // only if its id is among those listed now, so a remembered id that is not in the list leaves
    // the button disabled. Over USB a port that is not empty is enough.
    bool receiverChosen = false;
    if (overBluetooth) {
        // The first entry has an empty id, which gives "nothing chosen yet" a line of its own;
        // choosing it hands the model an empty id.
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
        // Unlike the Bluetooth list, this one gets an entry with an empty id only when there are
        // no ports.
        if (model_.ports().isEmpty()) items.append({QStringLiteral("Linkfob Not Connected"), QString()});
        for (const auto& port : model_.ports()) items.append({port.label, port.id});
        style::setItems(usbPicker_, items, model_.port());
        style::setEnabled(usbPicker_, !running);
        receiverChosen = !model_.port().isEmpty();
    }
    style::setText(connectButton_, running ? QStringLiteral("Disconnect") : QStringLiteral("Connect Linkfob"));
    // While running, the button stays enabled whatever the pickers hold, so that a receiver gone
    // from the list can still be disconnected. When stopped it needs a chosen receiver, and in
    // both cases the model must be ready.
    style::setEnabled(connectButton_, model_.ready() && (running || receiverChosen));

    style::setShown(bluetoothStatus_, overBluetooth);
    bluetoothStatus_->setToolTip(model_.bluetoothStatus());
    style::setText(bluetoothStatus_, model_.bluetoothStatus());
    style::setShown(receiverName_, !model_.receiverName().isEmpty());
    style::setText(receiverName_, QStringLiteral("Linkfob: ") + model_.receiverName());
}

// Called by refresh() while the replay tab is chosen, and directly for each step of a drag and at
// the end of a scrub. It updates the file row first and goes on to the transport row only in
// replay mode.
void InputPanel::refreshReplay() {
    const bool running = model_.running();
    const bool loading = model_.loadingCapture();
    const QString file = loading                          ? QStringLiteral("Loading capture and discovering clocks…")
                         : !model_.replayPath().isEmpty() ? model_.replayPath()
                                                          : QStringLiteral("Choose a .pcap recording to preview at home");
    // A long path loses its middle, not its file name; the tooltip has it whole.
    const int room = replayFile_->contentsRect().width();
    // A label that is not visible or has no width yet cannot be measured against, so it gets the
    // whole text, and a later refresh shortens it.
    style::setText(replayFile_, replayFile_->isVisible() && room > 0
                                    ? replayFile_->fontMetrics().elidedText(file, Qt::ElideMiddle, room)
                                    : file);
    replayFile_->setToolTip(file);
    style::setEnabled(openCaptureButton_, !running && !loading);
    style::setEnabled(speedPicker_, !running && !loading);
    // A speed that is not among the picker's items gives -1, which leaves the picker with no
    // choice shown.
    const int speed = speedPicker_->findData(model_.replaySpeed());
    if (speedPicker_->currentIndex() != speed) speedPicker_->setCurrentIndex(speed);
    style::setText(playButton_, running ? QStringLiteral("Stop") : QStringLiteral("Play"));
    // Stopping needs no path, only a ready model that is not loading; playing needs a chosen file
    // as well.
    style::setEnabled(playButton_, model_.ready() && !loading && (running || !model_.replayPath().isEmpty()));

    const bool replaying = model_.mode() == replay;
    style::setShown(replayTransport_, replaying);
    if (!replaying) return;
    style::setText(pauseButton_, running ? QStringLiteral("Pause") : QStringLiteral("Resume"));
    // Pausing needs a known duration and at least one packet.
    style::setEnabled(pauseButton_, model_.ready() && model_.replayDuration() > 0 && model_.packets() != 0);
    // The duration counts as at least 0.001 seconds, so the range is never empty: 90.5 seconds
    // give 90500 and an unknown duration of 0 gives 1. At the other end sliderUnits() stops at
    // 2000000 seconds, and the resulting 2000000000 still fits a 32-bit int.
    const int maximum = std::max(sliderUnits(std::max(model_.replayDuration(), 0.001)), 1);
    if (replaySlider_->maximum() != maximum) replaySlider_->setRange(0, maximum);
    // While dragging, the slider belongs to the hand that holds it.
    if (!replaySlider_->isSliderDown() && !scrubPosition_) {
        // Compared in whole milliseconds, so the slider is left untouched when the position rounds
        // to the value it already has.
        const int value = sliderUnits(model_.replayPosition());
        if (replaySlider_->value() != value) {
            const QSignalBlocker blocker(replaySlider_);
            replaySlider_->setValue(value);
        }
    }
    style::setEnabled(replaySlider_, model_.replayDuration() > 0);
    style::setText(replayTimeLabel_, CompanionView::replayTime(shownReplayPosition()) + QStringLiteral(" / ") +
                                         CompanionView::replayTime(model_.replayDuration()));
}

} // namespace tg
