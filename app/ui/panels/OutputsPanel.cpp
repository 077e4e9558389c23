/*
 * Builds the settings box for one output's text files, recording, video delay and stale clocks,
 * and keeps it in step with the companion model. User actions call the model's setters; refresh()
 * copies the model's state back into the widgets and locks most file settings while writing. To
 * keep that from looping, most handlers listen to signals that only the user's action sends, and
 * the one that does not is blocked during the copy. The delay field is the exception: it may hold
 * text the model has not taken, either refused or waiting for Enter, so valid() and the Save
 * button go by the text itself.
 */
#include "app/ui/panels/OutputsPanel.h"

#include "app/files/OutputFiles.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/ObsPanel.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QCheckBox>
#include <QEvent>
#include <QKeyEvent>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace tg {

using style::fixedLabel;
using style::named;
using style::q;
using style::row;

namespace {

// In these three lists the first text is what the picker shows and the second is the value kept as
// item data. The format value also serves as the file extension in the recording field's
// placeholder.
const style::Items formats{{QStringLiteral("JSON"), QStringLiteral("json")},
                           {QStringLiteral("JSON Lines"), QStringLiteral("jsonl")}};
// The second text is turned into a number for the nudges, so it has to stay a plain decimal with a
// point.
const style::Items frameRates{{QStringLiteral("25 fps"), QStringLiteral("25")},
                              {QStringLiteral("29.97 fps"), QStringLiteral("29.97")},
                              {QStringLiteral("30 fps"), QStringLiteral("30")},
                              {QStringLiteral("50 fps"), QStringLiteral("50")},
                              {QStringLiteral("59.94 fps"), QStringLiteral("59.94")},
                              {QStringLiteral("60 fps"), QStringLiteral("60")}};
// The handler of policyPicker_ passes the second text to the model unchanged.
const style::Items policies{{QStringLiteral("Blank"), QStringLiteral("blank")},
                            {QStringLiteral("Hold"), QStringLiteral("hold")},
                            {QStringLiteral("Show stale"), QStringLiteral("show")}};

} // namespace

// Turns the typed delay into milliseconds, or nothing if refused. Empty or blank text counts as 0,
// " 167 " gives 167 and "5000" is the highest taken. "-5", "+5" and "1.5" fail on the digit test,
// which is needed because toInt() would accept a sign; it also makes a test for negative values
// needless. "5001" fails on the limit and a number too long for an int fails in toInt().
std::optional<int> OutputsPanel::parseDelay(const QString& text) {
    const auto trimmed = text.trimmed();
    if (trimmed.isEmpty()) return 0;
    for (const QChar c : trimmed)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const int value = trimmed.toInt(&ok);
    if (!ok || value > 5000) return std::nullopt;
    return value;
}

// Used for both the red message and the Save button's tooltip. It names the limits of
// parseDelay(), so the two have to change together.
QString OutputsPanel::delayRefusal() {
    return QStringLiteral("Enter whole milliseconds from 0 to 5000. The delay stays at its last valid value.");
}

// Creates and connects the widgets from top to bottom, as they appear. Values of the model, such
// as paths, formats and check marks, are not read here; refresh() has to run before the box shows
// them.
OutputsPanel::OutputsPanel(CompanionModel& model, QWidget* parent) : QGroupBox(parent), model_(model) {
    setObjectName(QStringLiteral("outputsBox"));
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(8);

    auto* header = row();
    auto* outputs = style::label(QStringLiteral("Outputs"), this);
    outputs->setFont(style::headline(this));
    header->addWidget(outputs);
    header->addStretch(1);
    useDocumentsButton_ = named(new QPushButton(QStringLiteral("Use Documents"), this), QStringLiteral("useDocumentsButton"));
    useDocumentsButton_->setToolTip(
        QStringLiteral("Set all text and JSON output paths to your Documents folder. Save Settings to keep them."));
    connect(useDocumentsButton_, &QPushButton::clicked, this, [this] { model_.useDocumentsDefaults(); });
    header->addWidget(useDocumentsButton_);
    chooseFolderButton_ =
        named(new QPushButton(QStringLiteral("Choose Text Folder…"), this), QStringLiteral("chooseFolderButton"));
    connect(chooseFolderButton_, &QPushButton::clicked, this, [this] { model_.chooseFolder(); });
    header->addWidget(chooseFolderButton_);
    stack->addLayout(header);

    auto* toggles = row(nullptr, 18);
    textToggle_ = named(new QCheckBox(QStringLiteral("Individual OBS text files"), this), QStringLiteral("textToggle"));
    // clicked comes from the user, not from setChecked(), so refresh() can set the check marks of
    // these boxes without the model being called again.
    connect(textToggle_, &QCheckBox::clicked, this, [this](bool on) { model_.setTextEnabled(on); });
    toggles->addWidget(textToggle_);
    jsonToggle_ = named(new QCheckBox(QStringLiteral("Full data recording"), this), QStringLiteral("jsonToggle"));
    connect(jsonToggle_, &QCheckBox::clicked, this, [this](bool on) { model_.setJsonEnabled(on); });
    toggles->addWidget(jsonToggle_);
    gameLogToggle_ = named(new QCheckBox(QStringLiteral("Game log beside the text files"), this), QStringLiteral("gameLogToggle"));
    gameLogToggle_->setToolTip(QStringLiteral("Goals, periods and corrections of each writing session, as JSON Lines and CSV."));
    connect(gameLogToggle_, &QCheckBox::clicked, this, [this](bool on) { model_.setGameLogEnabled(on); });
    toggles->addWidget(gameLogToggle_);
    toggles->addStretch(1);
    stack->addLayout(toggles);

    // One row for each output field, kept at the same index in pathRows_ and pathFields_, which
    // refresh() relies on. The field's id is both part of the object names and the key of its path
    // in the model.
    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        const auto& field = outputFields[i];
        const auto id = q(field.id);
        const auto title = q(field.title);
        pathRows_[i] = named(new QWidget(this), QStringLiteral("pathRow_") + id);
        auto* line = row(pathRows_[i]);
        line->addWidget(fixedLabel(title, pathRows_[i]));
        pathFields_[i] = named(new QLineEdit(pathRows_[i]), QStringLiteral("path_") + id);
        pathFields_[i]->setAccessibleName(title + QStringLiteral(" text file"));
        pathFields_[i]->setPlaceholderText(q(field.filename));
        // textEdited is sent for typing but not for setText(), so a path filled in by refresh() or
        // chosen by browsing is not written back. The id is copied into the handler because the
        // local one ends with each pass.
        connect(pathFields_[i], &QLineEdit::textEdited, this,
                [this, id](const QString& text) { model_.setPath(id, text); });
        line->addWidget(pathFields_[i], 1);
        auto* browse = named(new QPushButton(QStringLiteral("Browse…"), pathRows_[i]), QStringLiteral("browse_") + id);
        browse->setAccessibleName(QStringLiteral("Browse for the ") + title + QStringLiteral(" text file"));
        // The captured reference is to the element of outputFields, not to a loop variable, so it
        // still holds when the button is pressed later.
        connect(browse, &QPushButton::clicked, this, [this, &field] { model_.choosePath(field); });
        line->addWidget(browse);
        stack->addWidget(pathRows_[i]);
    }

    formatRow_ = named(new QWidget(this), QStringLiteral("formatRow"));
    auto* format = row(formatRow_);
    auto* formatLabel = fixedLabel(QStringLiteral("Format"), formatRow_);
    format->addWidget(formatLabel);
    formatPicker_ = style::comboBox(formatRow_, QStringLiteral("formatPicker"), formatLabel);
    // activated is sent when the user picks an entry, not when refresh() fills the list and
    // selects the current format.
    connect(formatPicker_, &QComboBox::activated, this,
            [this](int index) { model_.setJsonFormat(formatPicker_->itemData(index).toString()); });
    formatPicker_->setMaximumWidth(220);
    format->addWidget(formatPicker_, 1);
    format->addStretch(1);
    stack->addWidget(formatRow_);

    recordingRow_ = named(new QWidget(this), QStringLiteral("recordingRow"));
    auto* recording = row(recordingRow_);
    recording->addWidget(fixedLabel(QStringLiteral("Recording file"), recordingRow_));
    recordingField_ = named(new QLineEdit(recordingRow_), QStringLiteral("recordingField"));
    recordingField_->setAccessibleName(QStringLiteral("Recording file"));
    connect(recordingField_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setJsonPath(text); });
    recording->addWidget(recordingField_, 1);
    auto* browseRecording =
        named(new QPushButton(QStringLiteral("Browse…"), recordingRow_), QStringLiteral("browseRecording"));
    browseRecording->setAccessibleName(QStringLiteral("Browse for the recording file"));
    connect(browseRecording, &QPushButton::clicked, this, [this] { model_.chooseJSON(); });
    recording->addWidget(browseRecording);
    stack->addWidget(recordingRow_);
    stack->addWidget(style::note(QStringLiteral("JSON (one document) and JSON Lines (one record per line) carry the "
                                                "same records as Quorvane Live CTS data recordings. New sessions are "
                                                "added to an existing compatible file."),
                                 this));
    stack->addWidget(style::divider(this));

    delayRow_ = named(new QWidget(this), QStringLiteral("delayRow"));
    auto* delayColumn = style::column(delayRow_, 4);
    auto* delay = row();
    delay->addWidget(style::label(QStringLiteral("Video sync delay"), delayRow_));
    delayField_ = named(new QLineEdit(delayRow_), QStringLiteral("delayField"));
    delayField_->setFixedWidth(75);
    delayField_->setPlaceholderText(QStringLiteral("0"));
    delayField_->setAccessibleName(QStringLiteral("Video sync delay in milliseconds"));
    // What the operator types stays as typed: a refused text is never rewritten.
    // While writing it goes on air only with Enter.
    connect(delayField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // While not writing, each valid keystroke reaches the model: typing 167 sets 1, then 16,
        // then 167. A refused text leaves the model at its last value.
        if (const auto value = parseDelay(text); value && !model_.writing()) model_.setVideoSyncDelayMS(*value);
        // Sent for accepted and refused texts alike, so that whoever listens can ask valid() again
        // after each edit.
        emit validityChanged();
    });
    // Enter is the way a typed delay gets on air while writing. A refused text is left alone, with
    // its message showing.
    connect(delayField_, &QLineEdit::returnPressed, this, [this] {
        const auto value = parseDelay(delayField_->text());
        if (!value) return;
        // The modified mark is what tells refresh() that a text is still being typed. It is taken
        // off before the value is applied, so from here the field may follow the model again.
        delayField_->setModified(false);
        model_.applyVideoSyncDelay(*value);
    });
    delay->addWidget(delayField_);
    auto* ms = style::secondaryCaption(delayRow_);
    ms->setText(QStringLiteral("ms"));
    delay->addWidget(ms);
    auto* frames = named(new QPushButton(QStringLiteral("5 frames at 30 fps"), delayRow_), QStringLiteral("fiveFramesButton"));
    connect(frames, &QPushButton::clicked, this, [this] {
        delayField_->clear(); // the model's value is shown again
        // 5 × 1000 / 30 = 166.7, rounded to 167 ms.
        model_.applyVideoSyncDelay(167);
    });
    delay->addWidget(frames);
    auto* noDelay = named(new QPushButton(QStringLiteral("No delay"), delayRow_), QStringLiteral("noDelayButton"));
    connect(noDelay, &QPushButton::clicked, this, [this] {
        // Emptying the field also gets rid of a refused text, since an empty field parses as 0 and
        // so is valid.
        delayField_->clear();
        model_.applyVideoSyncDelay(0);
    });
    delay->addWidget(noDelay);
    delay->addStretch(1);
    delayColumn->addLayout(delay);

    // Nudges by one frame, on air while writing.
    auto* nudges = row();
    // Counts from the model's delay, not from the text in the field, so a number typed but not yet
    // applied is dropped. One frame is 40 ms at 25 fps and 20 ms at 50 fps. The picker is created
    // further down, which works because it is read when a button is pressed.
    auto nudge = [this](int frames) {
        delayField_->clear(); // the model's value is shown again
        model_.applyVideoSyncDelay(nudgedDelay(model_.videoSyncDelayMS(), frameRatePicker_->currentData().toDouble(), frames));
    };
    auto* earlier = named(new QPushButton(QStringLiteral("−1 frame"), delayRow_), QStringLiteral("delayDownButton"));
    earlier->setAccessibleName(QStringLiteral("One frame less delay"));
    // nudge is copied into the handler, as the local one is gone once the constructor returns.
    connect(earlier, &QPushButton::clicked, this, [nudge] { nudge(-1); });
    nudges->addWidget(earlier);
    auto* later = named(new QPushButton(QStringLiteral("+1 frame"), delayRow_), QStringLiteral("delayUpButton"));
    later->setAccessibleName(QStringLiteral("One frame more delay"));
    connect(later, &QPushButton::clicked, this, [nudge] { nudge(1); });
    nudges->addWidget(later);
    frameRatePicker_ = named(new QComboBox(delayRow_), QStringLiteral("frameRatePicker"));
    frameRatePicker_->setAccessibleName(QStringLiteral("Frame rate of the nudges"));
    // Starts at 30 fps. The rate is not kept in the model and refresh() leaves it alone, so the
    // choice lasts as long as this panel.
    style::setItems(frameRatePicker_, frameRates, QStringLiteral("30"));
    nudges->addWidget(frameRatePicker_);
    nudges->addStretch(1);
    delayColumn->addLayout(nudges);

    // Tap to set the delay: pressed (not released) is the moment the operator saw the change.
    auto* tap = row();
    tapButton_ = named(new QPushButton(QStringLiteral("Tap to set delay"), delayRow_), QStringLiteral("tapDelayButton"));
    tapButton_->setAccessibleName(QStringLiteral("Tap to set delay"));
    // Lets eventFilter() see Escape while the Tap button has the focus.
    tapButton_->installEventFilter(this);
    // One button does both jobs: the first press starts the calibration, and each press while it
    // runs counts as a tap.
    connect(tapButton_, &QPushButton::pressed, this, [this] {
        if (model_.calibrating()) model_.calibrationTap();
        else model_.startCalibration();
    });
    tap->addWidget(tapButton_);
    tap->addStretch(1);
    delayColumn->addLayout(tap);
    // Shown only while tapping, so that the settings column keeps its height on air.
    tapRow_ = named(new QWidget(delayRow_), QStringLiteral("tapDelayRow"));
    auto* tapColumn = style::column(tapRow_, 4);
    // The variable is used again for a second row; the first one already belongs to delayColumn.
    tap = row();
    tapColumn->addLayout(tap);
    acceptTapButton_ = named(new QPushButton(tapRow_), QStringLiteral("acceptTapDelayButton"));
    acceptTapButton_->setAccessibleName(QStringLiteral("Use the proposed delay"));
    // The button is shown only while there is a proposal, see refreshTap(). As with the other
    // delay buttons, the field is emptied before the new value is applied.
    connect(acceptTapButton_, &QPushButton::clicked, this, [this] {
        delayField_->clear();
        model_.acceptCalibration();
    });
    acceptTapButton_->hide();
    tap->addWidget(acceptTapButton_);
    cancelTapButton_ = named(new QPushButton(QStringLiteral("Cancel"), tapRow_), QStringLiteral("cancelTapDelayButton"));
    cancelTapButton_->setAccessibleName(QStringLiteral("Cancel tapping"));
    connect(cancelTapButton_, &QPushButton::clicked, this, [this] { model_.cancelCalibration(); });
    cancelTapButton_->hide();
    tap->addWidget(cancelTapButton_);
    tap->addStretch(1);
    tapStatus_ = named(style::secondaryCaption(tapRow_), QStringLiteral("tapDelayStatus"));
    tapStatus_->setWordWrap(true);
    tapColumn->addWidget(tapStatus_);
    tapRow_->hide();
    delayColumn->addWidget(tapRow_);
    delayMessage_ = named(new QLabel(delayRow_), QStringLiteral("delayMessage"));
    delayMessage_->setWordWrap(true);
    delayMessage_->setFont(style::caption(delayMessage_));
    style::setTextColor(delayMessage_, style::red);
    // Given its text and shown by refresh() when the typed delay is refused.
    delayMessage_->hide();
    delayColumn->addWidget(delayMessage_);
    stack->addWidget(delayRow_);
    stack->addWidget(style::note(QStringLiteral("Delays text and JSON output to match your camera. Preview and raw "
                                                "capture stay immediate. 5 frames at 30 fps ≈ 167 ms; Save Settings "
                                                "keeps your choice."),
                                 this));
    stack->addWidget(style::note(QStringLiteral("Scores and period always hold their last values on dropout. These "
                                                "settings apply only to game and shot clocks; Show stale keeps the "
                                                "time with a [STALE] indicator. No local countdown is added."),
                                 this));
    stack->addWidget(style::note(QStringLiteral("The game-clock display can show a break countdown. Values come from "
                                                "received packets; no ticking is generated."),
                                 this));

    staleRow_ = named(new QWidget(this), QStringLiteral("staleRow"));
    auto* stale = row(staleRow_);
    auto* staleLabel = style::label(QStringLiteral("On stale clocks"), staleRow_);
    stale->addWidget(staleLabel);
    policyPicker_ = style::comboBox(staleRow_, QStringLiteral("policyPicker"), staleLabel);
    policyPicker_->setMinimumContentsLength(9);
    connect(policyPicker_, &QComboBox::activated, this,
            [this](int index) { model_.setStalePolicy(policyPicker_->itemData(index).toString()); });
    stale->addWidget(policyPicker_, 1);
    staleStepper_ = named(new QDoubleSpinBox(staleRow_), QStringLiteral("staleStepper"));
    staleStepper_->setAccessibleName(QStringLiteral("Stale after seconds"));
    // Shows the seconds with a decimal point whatever the system's locale.
    staleStepper_->setLocale(QLocale::c());
    // This moves the box's value from 0 up to 0.5, which sends valueChanged. The handler is
    // therefore connected further down; connected before this line, it would overwrite the model's
    // setting as the panel is built.
    staleStepper_->setRange(0.5, 60);
    staleStepper_->setSingleStep(0.5);
    staleStepper_->setDecimals(1);
    staleStepper_->setPrefix(QStringLiteral("After "));
    staleStepper_->setSuffix(QStringLiteral(" s"));
    staleStepper_->setFixedWidth(110);
    // Unlike the other signals used here, valueChanged is also sent when code sets the value, so
    // refresh() has to block it.
    connect(staleStepper_, &QDoubleSpinBox::valueChanged, this,
            [this](double value) { model_.setStaleSeconds(value); });
    stale->addWidget(staleStepper_);
    stack->addWidget(staleRow_);

    auto* save = row();
    save->addStretch(1);
    saveButton_ = named(new QPushButton(QStringLiteral("Save Settings"), this), QStringLiteral("saveSettingsButton"));
    connect(saveButton_, &QPushButton::clicked, this, [this] { model_.saveSettings(); });
    save->addWidget(saveButton_);
    stack->addLayout(save);

    stack->addWidget(style::divider(this));
    // Works on the same model but looks after itself; refresh() here does not touch it.
    stack->addWidget(named(new ObsPanel(model_, this), QStringLiteral("obsPanel")));
}

// Sets the tapping controls from the model's calibration. Starting needs a running model, but
// during a calibration the button stays enabled in any case, so that it keeps the focus and with
// it Space and Escape.
void OutputsPanel::refreshTap() {
    const bool calibrating = model_.calibrating();
    style::setEnabled(tapButton_, calibrating || model_.running());
    style::setText(tapButton_, calibrating ? QStringLiteral("Tap") : QStringLiteral("Tap to set delay"));
    const auto proposal = model_.calibration().proposal();
    // Use appears once the calibration has a proposal; Cancel and the row around both are there
    // from the first press on.
    style::setShown(acceptTapButton_, calibrating && proposal.has_value());
    style::setShown(cancelTapButton_, calibrating);
    style::setShown(tapRow_, calibrating);
    QString status;
    if (calibrating) {
        status = QStringLiteral("Press Space on Tap each time the shot clock changes on the program monitor. "
                                "%1 of %2 taps matched. Escape cancels.")
                     .arg(model_.calibration().matched())
                     .arg(DelayCalibration::matchesNeeded);
        // Replaces the count of matched taps. The proposal can change with further taps, so the
        // button's text and the status are written anew each time.
        if (proposal) {
            const auto text = q(DelayCalibration::text(*proposal));
            style::setText(acceptTapButton_, QStringLiteral("Use ") + text);
            // The accessible name given in the constructor stands in for the button's text with a
            // screen reader, so the new figure has to be put there too.
            acceptTapButton_->setAccessibleName(QStringLiteral("Use the proposed delay of ") + text);
            status = QStringLiteral("Proposed from %1 taps. Keep tapping to refine it; Escape cancels.").arg(proposal->matches);
        }
    }
    style::setText(tapStatus_, status);
}

// Escape cancels a calibration while the Tap button has the focus. Returning true keeps the key
// from going further, where it might close or leave something else; outside a calibration Escape
// passes through as usual.
bool OutputsPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tapButton_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape && model_.calibrating()) {
        model_.cancelCalibration();
        return true;
    }
    return QGroupBox::eventFilter(watched, event);
}

// Read from the text each time instead of being stored, so it cannot fall behind the field. An
// empty field is valid and means 0.
bool OutputsPanel::valid() const { return parseDelay(delayField_->text()).has_value(); }

// Copies the model into the widgets and can be called at any time. Files, formats and the stale
// policy are locked while writing; the delay controls stay usable, since the delay may be changed
// on air.
void OutputsPanel::refresh() {
    const bool writing = model_.writing();
    const bool text = model_.textEnabled();
    const bool json = model_.jsonEnabled();
    style::setEnabled(useDocumentsButton_, !writing);
    // Also needs the text files switched on, as do the path rows below; Use Documents sets the
    // recording's path too and so does not.
    style::setEnabled(chooseFolderButton_, !writing && text);
    for (auto* toggle : {textToggle_, jsonToggle_}) style::setEnabled(toggle, !writing);
    // The log's files go beside the text files: without those there is nowhere to keep them.
    style::setEnabled(gameLogToggle_, !writing && text);
    if (textToggle_->isChecked() != text) textToggle_->setChecked(text);
    if (jsonToggle_->isChecked() != json) jsonToggle_->setChecked(json);
    if (gameLogToggle_->isChecked() != model_.gameLogEnabled()) gameLogToggle_->setChecked(model_.gameLogEnabled());
    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        style::setEnabled(pathRows_[i], !writing && text);
        style::setText(pathFields_[i], model_.paths().value(q(outputFields[i].id)));
    }
    style::setEnabled(formatRow_, !writing);
    // Fills the list and selects the model's format; the picker is empty until the first refresh.
    style::setItems(formatPicker_, formats, model_.jsonFormat());
    style::setEnabled(recordingRow_, !writing && json);
    style::setText(recordingField_, model_.jsonPath());
    // The suggested name ends in .json or .jsonl to match the chosen format.
    const auto placeholder = QStringLiteral("kestrin.") + model_.jsonFormat();
    if (recordingField_->placeholderText() != placeholder) recordingField_->setPlaceholderText(placeholder);

    // Compared as numbers, so with the model at 167 a typed "0167" stays as it is, and with the
    // model at 0 an empty field stays empty and shows its placeholder. With the model at 167, an
    // edited "200" is kept while writing but replaced by 167 otherwise.
    const auto typed = parseDelay(delayField_->text());
    // A refused text stays for the operator to correct; a valid one follows the model,
    // unless it is being typed on air and waits for Enter.
    if (typed && *typed != model_.videoSyncDelayMS() && !(writing && delayField_->isModified()))
        delayField_->setText(QString::number(qint64(model_.videoSyncDelayMS())));
    refreshTap();
    // typed was read before the field could be rewritten above, but still holds: the rewriting
    // happens to valid texts only and puts a number in their place.
    style::setShown(delayMessage_, !typed);
    style::setText(delayMessage_, delayRefusal());
    style::setEnabled(staleRow_, !writing);
    style::setItems(policyPicker_, policies, model_.stalePolicy());
    // Without the block, setValue() would send the value straight back to the model. The box
    // rounds to one decimal, so a stored 2.25 would come back changed merely by being shown.
    if (staleStepper_->value() != model_.staleSeconds()) {
        const QSignalBlocker blocker(staleStepper_);
        staleStepper_->setValue(model_.staleSeconds());
    }
    // Saving waits until a refused delay is corrected, and the tooltip says why. Writing does not
    // stop a save.
    style::setEnabled(saveButton_, typed.has_value());
    saveButton_->setToolTip(typed ? QString() : delayRefusal());
}

} // namespace tg
