/*
 * Builds the main page and the settings dialog once, then keeps both in step with the model. The
 * constructor assembles header, output strip, notice place, on-air panels and footer, and after
 * them the settings dialog; later steps use panels made by earlier ones, so the order matters. A
 * model change, or a change in the validity of the output settings, leads to refresh, which
 * rereads the model and passes the update on to the panels. User actions here go to the model
 * rather than straight to the widgets. The static functions turn model state into a decision or
 * wording and keep nothing.
 */
#include "app/ui/panels/CompanionView.h"

#include "app/ui/panels/AlertStrip.h"
#include "app/ui/widgets/AppIcon.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/GameLogPanel.h"
#include "app/ui/panels/InputPanel.h"
#include "app/ui/widgets/NoticeBox.h"
#include "app/ui/widgets/OnAirGuard.h"
#include "app/ui/panels/OutputStrip.h"
#include "app/ui/panels/OutputsPanel.h"
#include "app/ui/panels/OverlayPanel.h"
#include "app/ui/panels/ScoreboardPanel.h"
#include "app/ui/widgets/SegmentedPicker.h"
#include "app/ui/widgets/SymbolLabel.h"
#include "app/ui/panels/ValueCardsPanel.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeySequence>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tg {

using style::capitalized;
using style::named;
using style::q;
using style::warningSymbol;
using words::live;
using words::replay;

namespace {


// A pane that scrolls up and down only: its page is never wider than the pane.
QScrollArea* verticalPane(QWidget* page, const QString& name, QWidget* parent) {
    auto* scroll = named(new QScrollArea(parent), name);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // With the horizontal bar off, a part of the page wider than the pane has no bar to reach it
    // by, so the pane itself must be wide enough; the settings window sets a minimum width for
    // this.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area takes ownership of the page here, which is why callers create the page
    // without a parent.
    scroll->setWidget(page);
    scroll->setFocusPolicy(Qt::NoFocus); // the controls in it take the focus, not the pane
    return scroll;
}

} // namespace

// The panels must exist before the parts that borrow from them: the footer takes a label from
// scoreboard_, and the settings window takes capture controls from input_. outputs_ stays null
// until buildSettingsWindow has run, so the function given to the cards reads it when called, not
// when it is created.
CompanionView::CompanionView(CompanionModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("companionView"));
    auto* page = new QVBoxLayout(this);
    page->setSpacing(8);
    page->setContentsMargins(14, 6, 14, 6);

    // Built in reading order, which is also the keyboard's tab order.
    page->addLayout(buildHeader());
    // Every output at a glance, above the one open in full; hidden with one output.
    strip_ = new OutputStrip(model_, this);
    page->addWidget(strip_);
    page->addWidget(buildNoticePlace());

    auto* onAir = named(new QWidget, QStringLiteral("onAirPage"));
    auto* onAirColumn = style::column(onAir, 8);
    auto* sources = style::row(nullptr, 12);
    input_ = new InputPanel(model_, onAir);
    sources->addWidget(input_, 1);
    scoreboard_ = new ScoreboardPanel(model_, onAir);
    sources->addWidget(scoreboard_, 1);
    onAirColumn->addLayout(sources);
    // The cards ask the settings, built next, whether the delay text is valid.
    cards_ = new ValueCardsPanel(model_, [this] { return outputs_->valid(); }, onAir);
    onAirColumn->addWidget(cards_);
    // Below Start/Stop Writing: the on-air essentials stay where they were.
    onAirColumn->addWidget(named(new GameLogPanel(model_, onAir), QStringLiteral("gameLogPanel")), 1);
    // The game log limits its own height, so in a tall window this stretch takes what is left
    // below it instead of the panels being pulled apart.
    onAirColumn->addStretch(0);
    // The only part of the page with a stretch factor: extra window height goes to this pane,
    // while the notice place above keeps its fixed height.
    page->addWidget(verticalPane(onAir, QStringLiteral("onAirScroll"), this), 1);
    page->addWidget(buildFooter());

    settingsWindow_ = buildSettingsWindow();
    // The notices the scoreboard panel keeps go to the notice place.
    refreshNoticePlace();

    onair::guardWheel(this);
    connect(&model_, &CompanionModel::changed, this, &CompanionView::refresh);
    // A change of validity refreshes everything, not just the outputs, because the cards also
    // depend on whether the delay text is valid.
    connect(outputs_, &OutputsPanel::validityChanged, this, &CompanionView::refresh);
    // The first refresh comes last because it uses every panel, the badge, the footer labels and
    // settingsWindow_ without checking most of them for null.
    refresh();
}

// Returns a layout without a parent; the caller's addLayout adopts it, while the widgets already
// belong to the view. The badge is left without text or colour until refreshHeader sets them.
QLayout* CompanionView::buildHeader() {
    auto* header = style::row(nullptr, 10);
    auto* icon = named(new QLabel(this), QStringLiteral("appIcon"));
    icon->setPixmap(applicationIcon().pixmap(28, 28));
    header->addWidget(icon);

    auto* title = named(style::label(QStringLiteral("Tallyglass"), this), QStringLiteral("title"));
    auto titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    title->setFont(titleFont);
    header->addWidget(title);
    auto* by = style::secondaryCaption(this);
    by->setText(QStringLiteral("by Quorvane · Live scoreboard data for OBS and beyond."));
    header->addWidget(by, 0, Qt::AlignBottom);
    header->addStretch(1);

    badge_ = named(new SymbolLabel(this), QStringLiteral("statusBadge"));
    auto badgeFont = style::headline(this);
    badgeFont.setPointSizeF(badgeFont.pointSizeF() * 1.15);
    badge_->textLabel()->setFont(badgeFont);
    header->addWidget(badge_);
    auto* settings = named(new QPushButton(QStringLiteral("Settings…"), this), QStringLiteral("settingsButton"));
    settings->setToolTip(QStringLiteral("Output files, recording, video sync delay, OBS, overlay and style (%1)")
                             .arg(QKeySequence(QKeySequence::Preferences).toString(QKeySequence::NativeText)));
    connect(settings, &QPushButton::clicked, this, &CompanionView::showSettings);
    header->addWidget(settings);
    return header;
}

// One place of fixed height under the header: the alert when there is one, else
// the notice of the moment, else how to begin. What comes and goes there moves nothing.
QWidget* CompanionView::buildNoticePlace() {
    noticePlace_ = named(new QWidget(this), QStringLiteral("alertArea"));
    auto* stack = style::column(noticePlace_, 0);
    // The alert must stay first in this column: refreshNoticePlace inserts the scoreboard's
    // notices at positions 1 and 2, between the alert and the introduction.
    alerts_ = new AlertStrip(model_, noticePlace_);
    stack->addWidget(alerts_);
    // A dismissed alert gives its place to the notice it covered.
    if (auto* dismiss = alerts_->findChild<QPushButton*>(QStringLiteral("dismissAlert")))
        connect(dismiss, &QPushButton::clicked, this, [this] { refreshNoticePlace(); });
    intro_ = named(style::note(QStringLiteral("Connect Linkfob, select the pool scoreboard, then publish its data to "
                                              "OBS: choose the outputs under Settings… and press Start Writing. "
                                              "Help ▸ Getting Started (F1) has the steps."),
                               noticePlace_),
                   QStringLiteral("introduction"));
    stack->addWidget(intro_);
    stack->addStretch(1);
    // A notice box's title and two lines of its note, or the alert's title and two lines.
    const QFontMetrics body(font());
    const QFontMetrics caption(style::caption(this));
    const QFontMetrics headline(style::headline(this));
    const int notice = 8 + headline.height() + 2 + 2 * caption.lineSpacing() + 8 + 2;
    const int alert = 5 + std::max(headline.height(), 2 * body.lineSpacing()) + 5 + 2;
    // The taller case decides. With a headline 20 high, caption lines of 15 and body lines of 17,
    // the notice needs 8 + 20 + 2 + 30 + 8 + 2 = 70 and the alert 5 + 34 + 5 + 2 = 46, so the
    // place is 70 high. The fonts are measured once, at construction.
    noticePlace_->setFixedHeight(std::max(notice, alert));
    noticePlace_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return noticePlace_;
}

// Shows at most one of the three holders, and none while the alert strip is up. It reads the
// strip's present state, so the strip must be refreshed first. The cast relies on the layout being
// the vertical column made in buildNoticePlace.
void CompanionView::refreshNoticePlace() {
    auto* place = static_cast<QVBoxLayout*>(noticePlace_->layout());
    auto* notice = scoreboard_->notice();
    auto* diagnostics = scoreboard_->diagnostics();
    // Moves the two widgets on the first call only; inserting them in the layout also makes
    // noticePlace_ their parent. They move together, so checking one is enough.
    if (notice->parentWidget() != noticePlace_) {
        place->insertWidget(1, notice);
        place->insertWidget(2, diagnostics);
    }
    // The first that has something to say is shown; the others wait for it to go.
    const bool wanted[] = {model_.selectionRequired() || model_.outputWarning(), scoreboard_->diagnosticsWanted(),
                           model_.mode() == words::idle && !model_.running()};
    // Same order as wanted, which is the order of priority; the two arrays must be changed
    // together.
    QWidget* const holders[] = {notice, diagnostics, intro_};
    // isHidden tells whether the strip itself was hidden. isVisible would also be false while the
    // window is not yet on screen, as during construction, and would let a notice appear along
    // with the alert.
    bool taken = !alerts_->isHidden();
    // If a selection is required while the model is idle and there is no alert, the notice is
    // shown and taken becomes true, so the introduction stays hidden although it is wanted too.
    for (int i = 0; i < 3; ++i) {
        style::setShown(holders[i], wanted[i] && !taken);
        taken = taken || wanted[i];
    }
}

// Needs input_ and creates outputs_, so it runs after the on-air panels and before the first
// refresh. The dialog is a child of the view and is built once, then shown and hidden.
QDialog* CompanionView::buildSettingsWindow() {
    auto* window = named(new QDialog(this), QStringLiteral("settingsWindow"));
    window->setWindowTitle(QStringLiteral("Tallyglass Settings"));
    window->setModal(false);
    auto* layout = style::column(window, 8);
    layout->setContentsMargins(12, 12, 12, 12);

    settingsPage_ = named(new QWidget, QStringLiteral("settingsPage"));
    auto* settings = style::column(settingsPage_, 10);
    settings->setContentsMargins(0, 0, 8, 0);

    auto* appearance = named(new QGroupBox(QStringLiteral("Style"), settingsPage_), QStringLiteral("appearanceBox"));
    auto* appearanceRow = style::row(appearance, 8);
    appearanceRow->setContentsMargins(8, 6, 8, 8);
    appearancePicker_ = named(new SegmentedPicker(appearance), QStringLiteral("appearancePicker"));
    appearancePicker_->setAccessibleName(QStringLiteral("Style"));
    appearancePicker_->setOptions({{QStringLiteral("Light"), QStringLiteral("light")},
                                   {QStringLiteral("Dark"), QStringLiteral("dark")},
                                   {QStringLiteral("System"), QStringLiteral("system")}});
    // Only the model is told. The style changes in refresh, once the model's appearance differs
    // from the one last applied.
    connect(appearancePicker_, &SegmentedPicker::picked, this,
            [this](const QString& value) { model_.chooseAppearance(value); });
    appearanceRow->addWidget(appearancePicker_);
    appearanceRow->addWidget(style::note(QStringLiteral("System follows the desktop. Saved automatically."),
                                         appearance),
                             1);
    settings->addWidget(appearance);

    auto* capture = named(new QGroupBox(QStringLiteral("Raw capture"), settingsPage_), QStringLiteral("captureBox"));
    auto* captureColumn = style::column(capture, 0);
    captureColumn->setContentsMargins(8, 6, 8, 8);
    captureColumn->addWidget(input_->makeCaptureSettings(capture));
    settings->addWidget(capture);
    outputs_ = new OutputsPanel(model_, settingsPage_);
    settings->addWidget(outputs_);
    auto* overlay = named(new QGroupBox(QStringLiteral("Browser overlay"), settingsPage_), QStringLiteral("overlayBox"));
    // style::column installs the layout on the box, which is how the next line can reach it
    // through overlay->layout().
    style::column(overlay, 0)->setContentsMargins(8, 6, 8, 8);
    overlay->layout()->addWidget(named(new OverlayPanel(model_, overlay), QStringLiteral("overlayPanel")));
    settings->addWidget(overlay);
    settings->addStretch(1);
    // Made after all the boxes are in, because the minimum width is measured from the finished
    // page.
    auto* scroll = verticalPane(settingsPage_, QStringLiteral("settingsScroll"), window);
    // As wide as its widest row, so nothing in it is cut off at the side.
    scroll->setMinimumWidth(settingsPage_->minimumSizeHint().width() + scroll->verticalScrollBar()->sizeHint().width());
    layout->addWidget(scroll, 1);
    auto* close = named(new QPushButton(QStringLiteral("Close"), window), QStringLiteral("closeSettingsButton"));
    // Closing only hides the dialog, as it is not set to delete itself, so settingsWindow_ stays
    // valid and refresh can go on updating it.
    connect(close, &QPushButton::clicked, window, &QDialog::close);
    auto* buttons = style::row(nullptr, 8);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    // The 24 is the layout's left and right margins of 12 each, so the pane opens at its full
    // minimum width.
    window->resize(scroll->minimumWidth() + 24, 640);
    return window;
}

// show does nothing for a window already open, perhaps behind another; raise brings it forward and
// activateWindow asks for the keyboard focus.
void CompanionView::showSettings() {
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

QWidget* CompanionView::buildFooter() {
    auto* footer = new QWidget(this);
    auto* line = style::row(footer, 12);
    message_ = named(style::secondaryCaption(footer), QStringLiteral("message"));
    message_->setWordWrap(true);
    // Two lines, always, so a longer message moves nothing.
    message_->setFixedHeight(message_->fontMetrics().lineSpacing() * 2 + 2);
    // The text's own width is ignored, so a long message wraps in the space left over instead of
    // widening the window.
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    line->addWidget(message_, 1);
    auto* lastPacket = scoreboard_->lastPacket();
    // The scoreboard panel supplies this widget, but from here on the footer is its parent and
    // deletes it.
    lastPacket->setParent(footer);
    line->addWidget(lastPacket);
    packets_ = named(style::secondaryCaption(footer), QStringLiteral("packets"));
    line->addWidget(packets_);
    showCaptureButton_ = named(new QPushButton(QStringLiteral("Show Capture"), footer), QStringLiteral("showCaptureButton"));
    connect(showCaptureButton_, &QPushButton::clicked, this, [this] { model_.revealCapture(); });
    auto keep = showCaptureButton_->sizePolicy();
    // The button keeps its room while hidden, so the packet count beside it does not shift when a
    // capture appears.
    keep.setRetainSizeWhenHidden(true);
    showCaptureButton_->setSizePolicy(keep);
    line->addWidget(showCaptureButton_);
    return footer;
}

std::optional<double> CompanionView::scrubPosition() const { return input_->scrubPosition(); }

// Requires a selected candidate with at least one packet. Only live mode must also be running; a
// replay that is not running can still qualify, but not while its capture is loading.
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

// The first matching rule gives the text, so the order counts: a replay without packets for the
// chosen clock comes before anything about the field, and a field that is not sent comes before
// the general stale wording.
QString CompanionView::fieldStatus(const CompanionModel& model, const OutputField& field) {
    const auto id = q(field.id);
    const auto value = model.values().value(id);
    // A field the model has no entry for counts as unselected, which matches neither the live nor
    // the stale case and ends at the last return.
    const auto freshness = model.freshness().value(id, QStringLiteral("unselected"));
    const bool clockField = field.id == "clock" || field.id == "shotclock";
    const bool periodPhase = field.id == "period" && !model.phase().isEmpty();
    if (model.mode() == replay) {
        if (const auto* candidate = model.selectedCandidate(); candidate && candidate->packets == 0)
            return QStringLiteral("Waiting for this clock's packets");
    }
    // Said plainly rather than "Stale" or "Not received" for ever. A value held from
    // a reading shows the field was sent; the stale marker alone does not.
    if (freshness == QStringLiteral("stale") && (value.isEmpty() || value == QStringLiteral("[STALE]")) && model.fieldNotSent(id))
        return QStringLiteral("Not sent by this scoreboard");
    // The same word names live mode and a current value. An empty value here was really received
    // as blank, except that an empty period with a known phase shows the phase instead.
    if (freshness == live) {
        if (!value.isEmpty()) return QStringLiteral("Fresh");
        if (periodPhase) return capitalized(model.phase());
        return QStringLiteral("Blank on scoreboard");
    }
    // A stale clock or shot clock reads "Stale" whatever its value, since an old time is not
    // presented as held. Another field holding "3" reads "Held last value", and an empty one "Not
    // received", unless it is the period with a phase to show.
    if (freshness == QStringLiteral("stale")) {
        if (clockField) return QStringLiteral("Stale");
        if (periodPhase && value.isEmpty()) return QStringLiteral("Held · ") + capitalized(model.phase());
        return value.isEmpty() ? QStringLiteral("Not received") : QStringLiteral("Held last value");
    }
    return model.selectionRequired() ? QStringLiteral("Choose a clock above") : QStringLiteral("Waiting for selection");
}

QString CompanionView::replayTime(double seconds) {
    // Infinity, NaN and negative times become 0. The cap keeps the conversion within qint64, as
    // converting a larger double is undefined. Fractions are dropped: 3725.9 becomes 3725 and
    // prints as 1:02:05.
    const qint64 s = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 9.0e15)) : 0;
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

// Merges two exact wordings into one; other text, including any new wording for a missing
// receiver, passes through unchanged.
QString CompanionView::radioText(const QString& radio) {
    if (radio == QStringLiteral("Not connected") || radio == QStringLiteral("Receiver disconnected"))
        return QStringLiteral("Linkfob Not Connected");
    return radio;
}

void CompanionView::refresh() {
    if (appliedAppearance_ != model_.appearance()) {
        // Stored before the style is applied, so the refresh queued below finds the two equal and
        // does not queue another one without end.
        appliedAppearance_ = model_.appearance();
        style::applyAppearance(appliedAppearance_);
        // Once every widget has taken the new palette, the colours are made readable on it again.
        QTimer::singleShot(0, this, [this] {
            // The settings dialog is a window of its own, so refreshing the colours of the main
            // window does not cover it. The refresh that follows sets colours chosen from the
            // palette again, such as the badge's.
            style::refreshColors(window());
            if (settingsWindow_) style::refreshColors(settingsWindow_);
            refresh();
        });
    }
    appearancePicker_->setCurrent(model_.appearance());
    strip_->refresh();
    alerts_->refresh();
    refreshHeader();
    input_->refresh();
    scoreboard_->refresh();
    outputs_->refresh();
    cards_->refresh(); // after the outputs: it asks whether their delay text is valid
    // Comes after the alert strip and the scoreboard panel, whose updated state decides which
    // notice gets the place.
    refreshNoticePlace();
    style::setText(message_, model_.message());
    style::setText(packets_, QLocale().toString(model_.packets()) + QStringLiteral(" packets"));
    style::setShown(showCaptureButton_, !model_.capture().isEmpty());
    // The files, delay and OBS push in the settings are the open output's: the title says whose.
    QString title = QStringLiteral("Tallyglass Settings");
    // With a single output there is nothing to tell apart. With "Main" and "Backup", and "Backup"
    // open, the title becomes "Tallyglass Settings — Backup".
    if (model_.outputs().size() >= 2)
        for (const auto& output : model_.outputs())
            if (output.id == model_.openOutputID()) title += QStringLiteral(" — ") + output.name;
    if (settingsWindow_->windowTitle() != title) settingsWindow_->setWindowTitle(title);
}

void CompanionView::refreshHeader() {
    struct Badge {
        QString text;
        QString symbol;
        QColor color;
    };
    // The first match wins, from most to least urgent: a lost input hides a writing error, and a
    // required selection hides the warning that file output is off.
    const auto badge = [this]() -> Badge {
        // A lost input or stopped writing is loud: it is what the operator must act on.
        if (AlertStrip::inputLost(model_))
            return {QStringLiteral("Linkfob Lost · Not Writing"), warningSymbol, style::red};
        if (AlertStrip::writingStopped(model_.error()))
            return {QStringLiteral("Writing Stopped"), warningSymbol, style::red};
        if (model_.selectionRequired()) return {QStringLiteral("Select Pool Scoreboard"), warningSymbol, style::orange};
        if (model_.outputWarning()) return {QStringLiteral("File output is off"), warningSymbol, style::orange};
        if (model_.writing())
            return {QStringLiteral("Writing outputs"), QStringLiteral("checkmark.circle.fill"), style::green};
        // This colour depends on the widget's palette, so it is looked up at each refresh rather
        // than stored.
        return {QStringLiteral("Preview only"), QStringLiteral("eye"), style::secondary(this)};
    }();
    // With several outputs the badge says which one it is about.
    QString text = badge.text;
    if (model_.outputs().size() >= 2)
        for (const auto& output : model_.outputs())
            if (output.id == model_.openOutputID()) text = output.name + QStringLiteral(": ") + text;
    badge_->setSymbol(badge.symbol);
    badge_->setText(text);
    badge_->setColor(badge.color);
    // Gives screen readers the whole state in words, such as "Status: Backup: Writing Stopped",
    // since the symbol and colour do not reach them.
    badge_->setAccessibleName(QStringLiteral("Status: ") + text);
}

} // namespace tg
