/*
 * Shows the scoreboards received, the state of the chosen one and the home team, and passes the
 * operator's picks to the model. A pick does not change the panel by itself: the handler first
 * runs refresh, which puts the control back to the model's value, and then asks the model, after a
 * confirmation if files are being written. The constructor neither fills the controls nor listens
 * to the model, so the owner must call refresh for the first values and after each change. The
 * notices and the last-packet line are made and updated here but laid out by the view.
 */
#include "app/ui/panels/ScoreboardPanel.h"

#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "app/ui/widgets/NoticeBox.h"
#include "app/ui/widgets/OnAirGuard.h"
#include "app/ui/widgets/SegmentedPicker.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace tg {

using style::capitalized;
using style::named;
using style::row;
using style::secondaryCaption;
using style::warningSymbol;
using words::live;
using words::replay;

namespace {


// One live field is enough to call the scoreboard received; with no fields at all the answer is
// false.
bool anyLive(const CompanionModel& model) {
    const auto& freshness = model.freshness();
    return std::any_of(freshness.begin(), freshness.end(), [](const QString& f) { return f == live; });
}

} // namespace

// Builds the rows with their fixed texts; what depends on the model is left for refresh.
ScoreboardPanel::ScoreboardPanel(CompanionModel& model, QWidget* parent)
    : QGroupBox(QStringLiteral("Syncwell"), parent), model_(model) {
    setObjectName(QStringLiteral("scoreboardBox"));
    auto* stack = style::column(this, 8);
    stack->setContentsMargins(8, 6, 8, 8);

    multipleScoreboards_ = named(secondaryCaption(this), QStringLiteral("multipleScoreboards"));
    multipleScoreboards_->setText(QStringLiteral("Multiple Scoreboards Found"));

    // Placed by the view in its notice place and its footer.
    diagnostics_ = named(new QWidget(this), QStringLiteral("diagnostics"));
    // The notice sits inside a widget of its own, so the view can place and hide the outer one
    // while refresh shows or hides the notice within it.
    auto* diagnostics = style::column(diagnostics_, 0);
    diagnosticsNotice_ = named(new NoticeBox(diagnostics_), QStringLiteral("diagnosticsNotice"));
    diagnostics->addWidget(diagnosticsNotice_);
    lastPacket_ = named(secondaryCaption(this), QStringLiteral("lastPacket"));
    lastPacket_->setFont(style::fixedDigits(this));
    notice_ = named(new NoticeBox(this), QStringLiteral("notice"));

    auto* candidates = row();
    auto* candidateLabel = style::label(QStringLiteral("Select Pool Scoreboard"), this);
    candidates->addWidget(candidateLabel);
    candidateOutline_ = named(new QWidget(this), QStringLiteral("candidateOutline"));
    auto* outline = row(candidateOutline_);
    outline->setContentsMargins(2, 2, 2, 2);
    candidatePicker_ = style::comboBox(candidateOutline_, QStringLiteral("candidatePicker"), candidateLabel);
    candidatePicker_->setMinimumContentsLength(30);
    // activated reports a choice by the user, not a change made by code, so refilling the list in
    // refresh does not start a pick. Each item carries the scoreboard's id as its data.
    connect(candidatePicker_, &QComboBox::activated, this,
            [this](int index) { pickScoreboard(candidatePicker_->itemData(index).toString()); });
    outline->addWidget(candidatePicker_);
    candidates->addWidget(candidateOutline_, 1);
    stack->addLayout(candidates);

    // The chosen scoreboard's state on a line of its own, which keeps its height
    // whatever it holds, so the values below never move.
    auto* statusLine = new QWidget(this);
    auto* status = row(statusLine, 10);
    statusLine->setMinimumHeight(QFontMetrics(style::caption(this)).height() + 2);
    candidateStatus_ = named(new QLabel(this), QStringLiteral("candidateStatus"));
    candidateStatus_->setFont(style::caption(candidateStatus_));
    status->addWidget(candidateStatus_);
    savedSelection_ = named(secondaryCaption(this), QStringLiteral("savedSelection"));
    savedSelection_->setText(QStringLiteral("Saved selection"));
    status->addWidget(savedSelection_);
    rssi_ = named(secondaryCaption(this), QStringLiteral("rssi"));
    rssi_->setFont(style::fixedDigits(this));
    status->addWidget(rssi_);
    status->addStretch(1);
    status->addWidget(multipleScoreboards_);
    stack->addWidget(statusLine);

    auto* home = row();
    home->addWidget(style::label(QStringLiteral("Home team"), this));
    homeTeamPicker_ = named(new SegmentedPicker(this), QStringLiteral("homeTeamPicker"));
    homeTeamPicker_->setAccessibleName(QStringLiteral("Home team"));
    homeTeamPicker_->setFixedWidth(240);
    connect(homeTeamPicker_, &SegmentedPicker::picked, this, &ScoreboardPanel::pickHomeTeam);
    home->addWidget(homeTeamPicker_);
    home->addStretch(1);
    nameBoard_ = named(new QPushButton(QStringLiteral("Name Scoreboard…"), this), QStringLiteral("nameBoardButton"));
    nameBoard_->setAccessibleName(QStringLiteral("Name the selected scoreboard"));
    nameBoard_->setToolTip(QStringLiteral("A name the picker shows for this scoreboard, such as “Pool 2 – east”"));
    connect(nameBoard_, &QPushButton::clicked, this, &ScoreboardPanel::askBoardName);
    home->addWidget(nameBoard_);
    stack->addLayout(home);

    auto* homeLine = new QWidget(this);
    auto* homeCaptions = row(homeLine, 10);
    homeLine->setMinimumHeight(QFontMetrics(style::caption(this)).height() + 2);
    homeTeamCaption_ = named(secondaryCaption(this), QStringLiteral("homeTeamCaption"));
    homeCaptions->addWidget(homeTeamCaption_);
    savedAutomatically_ = named(secondaryCaption(this), QStringLiteral("savedAutomatically"));
    savedAutomatically_->setText(QStringLiteral("Saved automatically"));
    homeCaptions->addWidget(savedAutomatically_);
    homeCaptions->addStretch(1);
    stack->addWidget(homeLine);

    hint_ = named(style::note(QStringLiteral("Select the scoreboard you are filming. Candidates include source "
                                             "address, PAN and channel."),
                              this),
                  QStringLiteral("scoreboardHint"));
    // Its place stays when a scoreboard is chosen.
    auto keep = hint_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    hint_->setSizePolicy(keep);
    stack->addWidget(hint_);
    // Takes the spare height, so the rows stay together at the top.
    stack->addStretch(1);
}

// These are the conditions for diagnosing in refresh, plus an empty candidate list. The two must
// stay in step: if this were true where refresh does not diagnose, the view would show a notice
// whose text had not been brought up to date.
bool ScoreboardPanel::diagnosticsWanted() const {
    return model_.mode() == live && model_.running() && model_.receiverReady() && model_.candidates().isEmpty();
}

// The combo box has already moved to the clicked row when this runs, so refresh moves it back
// until the model takes the choice. The id is a string made for this call, so it stays good while
// refresh refills the items.
void ScoreboardPanel::pickScoreboard(const QString& id) {
    refresh(); // the picker shows the service's selection until it answers
    // Covers a click on the current scoreboard and on the placeholder row, which carries
    // selectedID as its own id.
    if (id == model_.selectedID()) return;
    // With nothing being written the choice cannot alter what is on air, so it needs no question.
    if (!model_.writing()) {
        model_.choose(id);
        return;
    }
    // The candidate is looked up only to name it in the question; if it has left the list, the
    // pick is dropped.
    const auto row = std::find_if(model_.candidates().begin(), model_.candidates().end(),
                                  [&id](const ClockCandidate& candidate) { return candidate.id == id; });
    if (row == model_.candidates().end()) return;
    // A named scoreboard is asked about as its name with the radio label in brackets, an unnamed
    // one by its label alone. The lambda holds a copy of the id and not the candidate, so it does
    // not depend on the list staying as it is until the answer.
    onair::confirm(this, QStringLiteral("confirmScoreboard"),
                   QStringLiteral("Switch the on-air scoreboard to %1?")
                       .arg(row->name.isEmpty() ? row->label() : row->name + QStringLiteral(" (") + row->label() + QLatin1Char(')')),
                   QStringLiteral("Switch Scoreboard"), [this, id] { model_.choose(id); });
}

// Edits the name of the scoreboard selected when the dialog opens. open returns at once, so the
// selection may change while the dialog is up; the id copied here keeps the name with the
// scoreboard that was asked about.
void ScoreboardPanel::askBoardName() {
    const auto* selected = model_.selectedCandidate();
    if (!selected) return;
    const auto id = selected->id;
    auto* dialog = named(new QInputDialog(this), QStringLiteral("nameBoardDialog"));
    // Nothing waits for the dialog or keeps a pointer to it, so it deletes itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Name Scoreboard"));
    dialog->setLabelText(QStringLiteral("Name for %1 (empty for none):").arg(selected->label()));
    dialog->setTextValue(selected->name);
    // QInputDialog has no length limit of its own, so the limit is set on the line edit inside it.
    // It also cuts the text already there, so a longer stored name is shown with its first 40
    // characters.
    if (auto* edit = dialog->findChild<QLineEdit*>()) {
        edit->setMaxLength(40);
        edit->setAccessibleName(QStringLiteral("Scoreboard name"));
    }
    // This signal comes when the dialog is accepted, so Cancel leaves the name as it was. An empty
    // text is passed on as well and stands for no name.
    connect(dialog, &QInputDialog::textValueSelected, this,
            [this, id](const QString& name) { model_.nameBoard(id, name); });
    dialog->open();
}

// Works like pickScoreboard: the picker goes back to the model's team first, and the change waits
// for a confirmation while writing.
void ScoreboardPanel::pickHomeTeam(const QString& team) {
    refresh(); // shows the home team the service confirms
    // The empty value is the “Not set” segment, which cannot be chosen as a team.
    if (team.isEmpty() || team == model_.homeTeam()) return;
    if (!model_.writing()) {
        model_.chooseHomeTeam(team);
        return;
    }
    onair::confirm(this, QStringLiteral("confirmHomeTeam"),
                   QStringLiteral("Switch the on-air home team to %1?").arg(capitalized(team)),
                   QStringLiteral("Switch Home Team"), [this, team] { model_.chooseHomeTeam(team); });
}

// Copies the model's state into the widgets and changes nothing in the model, so it can be called
// at any time and as often as needed.
void ScoreboardPanel::refresh() {
    const auto& candidates = model_.candidates();
    // Null while no candidate is selected; the placeholder row, the hint and the status line below
    // all depend on it.
    const auto* selected = model_.selectedCandidate();
    const bool liveMode = model_.mode() == live;
    style::setShown(multipleScoreboards_, candidates.size() >= 2);

    const bool diagnosing = liveMode && model_.running() && model_.receiverReady();
    // Whether the notices show is the view's to say: they share its notice place.
    if (!diagnosing) style::setShown(lastPacket_, false);
    // When not diagnosing, the notice keeps its last text; diagnosticsWanted is false then too.
    if (diagnosing) {
        style::setShown(diagnosticsNotice_, candidates.isEmpty());
        // Zero packets means nothing was heard at all; with packets but no candidates, something
        // was heard that could not be read as a scoreboard.
        if (model_.packets() == 0) {
            diagnosticsNotice_->setNotice(
                QStringLiteral("antenna.radiowaves.left.and.right"),
                QStringLiteral("Linkfob connected · No radio packets yet"), QColor(),
                QStringLiteral("The receiver link is working. Allow a full channel scan (about "
                               "24 seconds). No received packets does not prove the pool "
                               "transmitter is off."));
        } else {
            diagnosticsNotice_->setNotice(
                QStringLiteral("exclamationmark.triangle"),
                QStringLiteral("Radio traffic received · No supported scoreboard decoded"),
                QColor(),
                QStringLiteral("The receiver link is working, but these radio packets have not "
                               "matched a supported scoreboard format. Keep the raw capture for "
                               "compatibility analysis."));
        }
        // There is no age before the first packet, so the line stays hidden until then.
        const auto age = model_.lastRadioPacketAge();
        style::setShown(lastPacket_, age.has_value());
        if (age)
            style::setText(lastPacket_, QStringLiteral("Last radio packet %1 s ago · %2 packets received")
                                            .arg(qint64(*age))
                                            .arg(model_.packets()));
    }

    // A missing selection comes before the output warning. When neither applies, the old text
    // stays in the notice.
    if (model_.selectionRequired()) {
        notice_->setNotice(
            warningSymbol, QStringLiteral("Select Pool Scoreboard"), style::orange,
            model_.mode() == replay && model_.packets() == 0
                ? QStringLiteral("Capture loaded. Select one pool scoreboard below, then press Play to "
                                 "preview its values.")
                : QStringLiteral("Select one pool scoreboard below to show values and enable file output."));
    } else if (model_.outputWarning()) {
        notice_->setNotice(warningSymbol, QStringLiteral("File output is off — preview only"), style::orange,
                           CompanionView::outputWarningMessage(model_.mode()));
    }

    // Each board by its name (or short id), clock and score; its radio identity in the tooltip.
    style::Items items;
    // The placeholder exists only without a selection. It carries the same id that is passed as
    // the current one below, so it can be matched as the current item.
    if (!selected) items.append({QStringLiteral("Choose a pool scoreboard…"), model_.selectedID()});
    for (const auto& candidate : candidates) items.append({candidate.summary(), candidate.id});
    style::setItems(candidatePicker_, items, model_.selectedID());
    // Item i belongs to candidate row, shifted by one when the placeholder is there: without a
    // selection, item 1 gets the tooltip of candidates[0] and item 2 that of candidates[1]. Both
    // limits are checked, so neither the picker nor the list is read past its end.
    for (int i = selected ? 0 : 1, row = 0; i < candidatePicker_->count() && row < candidates.size(); ++i, ++row)
        if (candidatePicker_->itemData(i, Qt::ToolTipRole).toString() != candidates[row].label())
            candidatePicker_->setItemData(i, candidates[row].label(), Qt::ToolTipRole);
    const QString identity = selected ? QStringLiteral("Radio identity: ") + selected->label() : QString();
    // The description and the tooltip are set together, so comparing one is enough to know whether
    // both are up to date.
    if (candidatePicker_->accessibleDescription() != identity) {
        candidatePicker_->setAccessibleDescription(identity);
        candidatePicker_->setToolTip(identity);
    }
    style::setEnabled(nameBoard_, selected != nullptr);
    style::setEnabled(candidatePicker_, !model_.loadingCapture());
    // The selector names the outline widget, so the border does not spread to the combo box inside
    // it. It must match the object name given in the constructor.
    style::setStyleSheet(candidateOutline_,
                         model_.selectionRequired()
                             ? QStringLiteral("#candidateOutline { border: 2px solid %1; border-radius: 6px; }")
                                   .arg(style::orange.name())
                             : QString());

    // The status and the hint take turns: one shows with a selection, the other without.
    style::setShown(candidateStatus_, selected != nullptr);
    style::setShown(hint_, selected == nullptr);
    style::setShown(savedSelection_, selected && model_.selectionRestored());
    // Signal strength is optional, so a selected scoreboard without a reading has no dBm text.
    style::setShown(rssi_, selected && selected->rssi);
    if (selected) {
        const bool replaying = model_.mode() == replay;
        const bool fresh = anyLive(model_);
        // A loaded capture lists its scoreboards before any of their packets are played, so zero
        // packets is no lost signal here and gets a neutral colour.
        if (replaying && selected->packets == 0) {
            style::setText(candidateStatus_, QStringLiteral("Ready in capture"));
            style::setTextColor(candidateStatus_, style::secondary(this));
        } else {
            // In replay the words stay the same and only the colour follows the freshness. In live
            // mode both change: green “Syncwell Active” while any field is live, orange
            // “Scoreboard Signal Lost” when none is.
            style::setText(candidateStatus_, replaying ? QStringLiteral("Saved scoreboard data")
                                             : fresh   ? QStringLiteral("Syncwell Active")
                                                       : QStringLiteral("Scoreboard Signal Lost"));
            style::setTextColor(candidateStatus_, fresh ? style::green : style::orange);
        }
        if (selected->rssi) style::setText(rssi_, QStringLiteral("%1 dBm").arg(*selected->rssi));
    }

    const auto& home = model_.homeTeam();
    SegmentedPicker::Options teams;
    // The empty option gives setCurrent something to match while no team is set. It goes away once
    // a team is chosen, so the operator can then only switch between the two.
    if (home.isEmpty()) teams.append({QStringLiteral("Not set"), QString()});
    teams.append({QStringLiteral("Dark"), QStringLiteral("dark")});
    teams.append({QStringLiteral("Light"), QStringLiteral("light")});
    homeTeamPicker_->setOptions(teams);
    homeTeamPicker_->setCurrent(home);
    style::setEnabled(homeTeamPicker_, model_.ready());
    // The away team is not stored but worked out from the home team: “dark” gives Light as away,
    // any other team gives Dark.
    style::setText(homeTeamCaption_, home.isEmpty() ? QStringLiteral("Choose the home team for this game.")
                                                    : QStringLiteral("Home: ") + capitalized(home) +
                                                          QStringLiteral(" · Away: ") +
                                                          (home == QStringLiteral("dark") ? QStringLiteral("Light")
                                                                                          : QStringLiteral("Dark")));
    style::setShown(savedAutomatically_, !home.isEmpty());
}

} // namespace tg
