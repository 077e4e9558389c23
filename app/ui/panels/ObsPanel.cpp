/*
 * Builds the controls for pushing the open output's values to OBS and keeps them in step with that
 * output's settings. Edits go straight to its ObsModel; the companion model's `changed` signal
 * brings the result back through refresh(), which rewrites the widgets from the settings and the
 * connection's state. Text fields hand over their content when editing finishes, and refresh()
 * passes over an address or input name that has the focus, so an update cannot overwrite what is
 * being typed.
 */
#include "app/ui/panels/ObsPanel.h"

#include "app/files/OutputFiles.h"
#include "app/obs/ObsModel.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tg {

using style::fixedLabel;
using style::named;
using style::q;

ObsPanel::ObsPanel(CompanionModel& companion, QWidget* parent)
    : QWidget(parent), companion_(companion) {
    auto* stack = style::column(this, 8);

    auto* header = new QHBoxLayout;
    toggle_ = named(new QCheckBox(QStringLiteral("Push to OBS (obs-websocket)"), this), QStringLiteral("obsToggle"));
    // `clicked` is emitted for the user's clicks and not for setChecked(), so refresh() can set
    // this box, and the two cue boxes below, without blocking signals.
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { obs().setEnabled(on); });
    header->addWidget(toggle_);
    status_ = named(new QLabel(this), QStringLiteral("obsStatus"));
    status_->setFont(style::caption(status_));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header->addWidget(status_, 1);
    stack->addLayout(header);

    auto* address = new QHBoxLayout;
    address->addWidget(fixedLabel(QStringLiteral("Address"), this));
    url_ = named(new QLineEdit(this), QStringLiteral("obsUrl"));
    // A default-constructed ObsSettings supplies the hint, so it follows the default address
    // wherever that is defined.
    url_->setPlaceholderText(q(ObsSettings().url));
    url_->setAccessibleName(QStringLiteral("OBS address"));
    // Waits for Return or for the field to lose focus, so a half-typed address does not reach the
    // model.
    connect(url_, &QLineEdit::editingFinished, this, [this] { obs().setUrl(url_->text()); });
    address->addWidget(url_, 2);
    address->addWidget(style::label(QStringLiteral("Password"), this));
    password_ = named(new QLineEdit(this), QStringLiteral("obsPassword"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setAccessibleName(QStringLiteral("OBS password"));
    // Taken when the operator leaves the field or presses Return, then cleared: the
    // window never holds on to it.
    connect(password_, &QLineEdit::editingFinished, this, [this] {
        // Editing can also finish with nothing typed, for example on leaving the field after
        // Return has sent and cleared it. Without this check, that would hand the model an empty
        // password in place of the one just given.
        if (password_->text().isEmpty()) return;
        obs().setPassword(password_->text());
        password_->clear();
    });
    address->addWidget(password_, 1);
    stack->addLayout(address);

    auto* names = new QGridLayout;
    names->setHorizontalSpacing(8);
    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        const auto& field = outputFields[i];
        // Two fields share a row, each taking a label column and an edit column. Field 3 lands in
        // row 1 with its label in column 2 and its edit in column 3.
        const int row = static_cast<int>(i / 2);
        const int column = static_cast<int>(i % 2) * 2;
        names->addWidget(fixedLabel(q(field.title), this), row, column);
        // inputs_ keeps the order of outputFields, and refresh() relies on the shared index to
        // match each edit to its field's id.
        inputs_[i] = named(new QLineEdit(this), QStringLiteral("obsInput_") + q(field.id));
        inputs_[i]->setAccessibleName(q(field.title) + QStringLiteral(" OBS input"));
        // `field` refers to the entry in outputFields, not to a copy, so that table must outlive
        // these connections.
        connect(inputs_[i], &QLineEdit::editingFinished, this,
                [this, i, &field] { obs().setInput(field.id, inputs_[i]->text()); });
        names->addWidget(inputs_[i], row, column + 1);
    }
    stack->addLayout(names);

    auto* actions = new QHBoxLayout;
    create_ = named(new QPushButton(QStringLiteral("Create text sources in OBS"), this),
                    QStringLiteral("obsCreateButton"));
    create_->setToolTip(QStringLiteral("Adds the text sources OBS does not have yet to its current program scene."));
    connect(create_, &QPushButton::clicked, this, [this] { obs().createInputs(); });
    actions->addWidget(create_);
    passwordNote_ = named(style::note(QString(), this), QStringLiteral("obsPasswordNote"));
    actions->addWidget(passwordNote_, 1);
    stack->addLayout(actions);
    stack->addWidget(style::note(QStringLiteral("Sets the five OBS text sources directly, with the same values and "
                                                "delay as the text files, within a frame or two instead of about "
                                                "a second."),
                                 this));

    // Cues for the replay operator and the producer, sent at each goal after the delay.
    auto* cues = new QHBoxLayout;
    replayOnGoal_ = named(new QCheckBox(QStringLiteral("Save the replay buffer at each goal"), this),
                          QStringLiteral("obsReplayOnGoal"));
    replayOnGoal_->setToolTip(QStringLiteral("OBS saves its replay buffer (SaveReplayBuffer) when a goal is on air."));
    connect(replayOnGoal_, &QCheckBox::clicked, this, [this](bool on) { obs().setReplayOnGoal(on); });
    cues->addWidget(replayOnGoal_);
    chapterOnGoal_ = named(new QCheckBox(QStringLiteral("Mark a chapter in the recording at each goal"), this),
                           QStringLiteral("obsChapterOnGoal"));
    chapterOnGoal_->setToolTip(QStringLiteral("Named like \"Goal Dark 4–3 Q2 3:12\"; OBS 30.2 or later, "
                                              "recording to Hybrid MP4."));
    connect(chapterOnGoal_, &QCheckBox::clicked, this, [this](bool on) { obs().setChapterOnGoal(on); });
    cues->addWidget(chapterOnGoal_);
    cues->addStretch(1);
    stack->addLayout(cues);

    // The model passes on every change of the open output's push, and the opening of another.
    connect(&companion_, &CompanionModel::changed, this, [this] { refresh(); });
    // Comes last because refresh() uses the widgets without null checks, every entry of inputs_
    // included.
    refresh();
}

// Asked anew at each use and not kept, because opening another output can change which ObsModel
// this is.
ObsModel& ObsPanel::obs() const { return companion_.obs(); }

// Writes the model's state into the widgets. The password field is the exception: only its
// placeholder changes, so neither a stored password nor one being typed is touched.
void ObsPanel::refresh() {
    const ObsSettings& settings = obs().settings();
    // Like the file outputs, the push is switched on or off only while not writing.
    style::setEnabled(toggle_, !companion_.writing());
    if (toggle_->isChecked() != settings.enabled) toggle_->setChecked(settings.enabled);

    style::setText(status_, obs().status());
    // Orange marks a push that is switched on but neither connected nor on its way there. The last
    // test compares the status text itself, so it must match the model's wording to the letter,
    // the ellipsis included.
    const bool problem = settings.enabled && !obs().connected() && obs().status() != QStringLiteral("Connecting…");
    style::setTextColor(status_, obs().connected() ? style::green : problem ? style::orange : style::secondary(status_));

    if (!url_->hasFocus()) style::setText(url_, q(settings.url));
    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        // Skips just the field being edited; the others still follow the model.
        if (inputs_[i]->hasFocus()) continue;
        // An output field without an entry in the settings shows an empty name.
        const auto name = settings.inputs.find(outputFields[i].id);
        style::setText(inputs_[i], name == settings.inputs.end() ? QString() : q(name->second));
    }
    // The hint tells where the password stands without showing it: where to find it while none is
    // known, then whether it is kept in the keychain or only for this session.
    const QString placeholder = !obs().passwordKnown() ? QStringLiteral("From OBS's WebSocket Server Settings")
                                : obs().keychain()     ? QStringLiteral("Kept in the keychain")
                                                      : QStringLiteral("Kept for this session");
    if (password_->placeholderText() != placeholder) password_->setPlaceholderText(placeholder);
    style::setText(passwordNote_, obs().passwordNote());
    // Sources can be created only over a live connection, so the button follows it and not the
    // switch.
    style::setEnabled(create_, obs().connected());
    if (replayOnGoal_->isChecked() != settings.replayOnGoal) replayOnGoal_->setChecked(settings.replayOnGoal);
    if (chapterOnGoal_->isChecked() != settings.chapterOnGoal) chapterOnGoal_->setChecked(settings.chapterOnGoal);
}

} // namespace tg
