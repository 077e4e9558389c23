#include "app/ui/panels/CompanionView.h"

#include "app/ui/panels/AlertStrip.h"
#include "app/ui/widgets/AppIcon.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/InputPanel.h"
#include "app/ui/widgets/OnAirGuard.h"
#include "app/ui/panels/OutputsPanel.h"
#include "app/ui/panels/OverlayPanel.h"
#include "app/ui/panels/ScoreboardPanel.h"
#include "app/ui/widgets/SymbolLabel.h"
#include "app/ui/panels/ValueCardsPanel.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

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
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidget(page);
    return scroll;
}

} // namespace

CompanionView::CompanionView(CompanionModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("companionView"));
    auto* page = new QVBoxLayout(this);
    page->setSpacing(10);
    page->setContentsMargins(16, 10, 16, 8);

    // Built in reading order, which is also the keyboard's tab order.
    alerts_ = new AlertStrip(model_, this);
    page->addWidget(alerts_);
    page->addLayout(buildHeader());

    auto* columns = style::row(nullptr, 16);
    auto* onAir = named(new QWidget, QStringLiteral("onAirPage"));
    auto* onAirColumn = style::column(onAir, 10);
    onAirColumn->setContentsMargins(0, 0, 4, 0);
    intro_ = named(style::note(QStringLiteral("Connect Linkfob, select the pool scoreboard, then publish its data to "
                                              "OBS using the outputs below."),
                               onAir),
                   QStringLiteral("introduction"));
    onAirColumn->addWidget(intro_);
    input_ = new InputPanel(model_, onAir);
    onAirColumn->addWidget(input_);
    scoreboard_ = new ScoreboardPanel(model_, onAir);
    onAirColumn->addWidget(scoreboard_);
    // The cards ask the settings pane, built next, whether its delay text is valid.
    cards_ = new ValueCardsPanel(model_, [this] { return outputs_->valid(); }, onAir);
    onAirColumn->addWidget(cards_);
    onAirColumn->addStretch(1);
    columns->addWidget(verticalPane(onAir, QStringLiteral("onAirScroll"), this), 1);

    settingsPage_ = named(new QWidget, QStringLiteral("settingsPage"));
    auto* settings = style::column(settingsPage_, 10);
    settings->setContentsMargins(0, 0, 8, 0);
    auto* heading = style::label(QStringLiteral("Settings"), settingsPage_);
    heading->setFont(style::headline(settingsPage_));
    settings->addWidget(heading);
    auto* capture = named(new QGroupBox(QStringLiteral("Raw capture"), settingsPage_), QStringLiteral("captureBox"));
    auto* captureColumn = style::column(capture, 0);
    captureColumn->setContentsMargins(8, 6, 8, 8);
    captureColumn->addWidget(input_->makeCaptureSettings(capture));
    settings->addWidget(capture);
    outputs_ = new OutputsPanel(model_, settingsPage_);
    settings->addWidget(outputs_);
    auto* overlay = named(new QGroupBox(QStringLiteral("Browser overlay"), settingsPage_), QStringLiteral("overlayBox"));
    style::column(overlay, 0)->setContentsMargins(8, 6, 8, 8);
    overlay->layout()->addWidget(named(new OverlayPanel(model_, overlay), QStringLiteral("overlayPanel")));
    settings->addWidget(overlay);
    settings->addStretch(1);
    auto* settingsScroll = verticalPane(settingsPage_, QStringLiteral("settingsScroll"), this);
    // As wide as its widest row, so nothing in it is cut off at the side.
    settingsScroll->setFixedWidth(settingsPage_->minimumSizeHint().width() +
                                  settingsScroll->verticalScrollBar()->sizeHint().width());
    columns->addWidget(settingsScroll);
    page->addLayout(columns, 1);
    page->addWidget(buildFooter());

    onair::guardWheel(this);
    connect(&model_, &CompanionModel::changed, this, &CompanionView::refresh);
    connect(outputs_, &OutputsPanel::validityChanged, this, &CompanionView::refresh);
    refresh();
}

QLayout* CompanionView::buildHeader() {
    auto* header = style::row(nullptr, 12);
    auto* icon = named(new QLabel(this), QStringLiteral("appIcon"));
    icon->setPixmap(applicationIcon().pixmap(34, 34));
    header->addWidget(icon);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(0);
    auto* title = named(style::label(QStringLiteral("Tallyglass"), this), QStringLiteral("title"));
    auto titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    titles->addWidget(title);
    auto* by = style::secondaryCaption(this);
    by->setText(QStringLiteral("by Quorvane · Live scoreboard data for OBS and beyond."));
    titles->addWidget(by);
    header->addLayout(titles);
    header->addStretch(1);

    badge_ = named(new SymbolLabel(this), QStringLiteral("statusBadge"));
    auto badgeFont = style::headline(this);
    badgeFont.setPointSizeF(badgeFont.pointSizeF() * 1.15);
    badge_->textLabel()->setFont(badgeFont);
    header->addWidget(badge_);
    return header;
}

QWidget* CompanionView::buildFooter() {
    auto* footer = new QWidget(this);
    auto* line = style::row(footer, 12);
    message_ = named(style::secondaryCaption(footer), QStringLiteral("message"));
    message_->setWordWrap(true);
    message_->setMaximumHeight(message_->fontMetrics().lineSpacing() * 2 + 2);
    message_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(message_, 1);
    packets_ = named(style::secondaryCaption(footer), QStringLiteral("packets"));
    line->addWidget(packets_);
    showCaptureButton_ = named(new QPushButton(QStringLiteral("Show Capture"), footer), QStringLiteral("showCaptureButton"));
    connect(showCaptureButton_, &QPushButton::clicked, this, [this] { model_.revealCapture(); });
    line->addWidget(showCaptureButton_);
    return footer;
}

std::optional<double> CompanionView::scrubPosition() const { return input_->scrubPosition(); }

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

QString CompanionView::fieldStatus(const CompanionModel& model, const OutputField& field) {
    const auto id = q(field.id);
    const auto value = model.values().value(id);
    const auto freshness = model.freshness().value(id, QStringLiteral("unselected"));
    const bool clockField = field.id == "clock" || field.id == "shotclock";
    const bool periodPhase = field.id == "period" && !model.phase().isEmpty();
    if (model.mode() == replay) {
        if (const auto* candidate = model.selectedCandidate(); candidate && candidate->packets == 0)
            return QStringLiteral("Waiting for this clock's packets");
    }
    if (freshness == live) {
        if (!value.isEmpty()) return QStringLiteral("Fresh");
        if (periodPhase) return capitalized(model.phase());
        return QStringLiteral("Blank on scoreboard");
    }
    if (freshness == QStringLiteral("stale")) {
        if (clockField) return QStringLiteral("Stale");
        if (periodPhase && value.isEmpty()) return QStringLiteral("Held · ") + capitalized(model.phase());
        return value.isEmpty() ? QStringLiteral("Not received") : QStringLiteral("Held last value");
    }
    return model.selectionRequired() ? QStringLiteral("Choose a clock above") : QStringLiteral("Waiting for selection");
}

QString CompanionView::replayTime(double seconds) {
    const qint64 s = std::isfinite(seconds) && seconds > 0 ? qint64(std::min(seconds, 9.0e15)) : 0;
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

QString CompanionView::radioText(const QString& radio) {
    if (radio == QStringLiteral("Not connected") || radio == QStringLiteral("Receiver disconnected"))
        return QStringLiteral("Linkfob Not Connected");
    return radio;
}

void CompanionView::refresh() {
    alerts_->refresh();
    refreshHeader();
    input_->refresh();
    scoreboard_->refresh();
    outputs_->refresh();
    cards_->refresh(); // after the outputs: it asks whether their delay text is valid
    // How to begin, until something has begun.
    style::setShown(intro_, model_.mode() == words::idle && !model_.running());
    style::setText(message_, model_.message());
    style::setText(packets_, QLocale().toString(model_.packets()) + QStringLiteral(" packets"));
    style::setShown(showCaptureButton_, !model_.capture().isEmpty());
}

void CompanionView::refreshHeader() {
    struct Badge {
        QString text;
        QString symbol;
        QColor color;
    };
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
        return {QStringLiteral("Preview only"), QStringLiteral("eye"), style::secondary(this)};
    }();
    badge_->setSymbol(badge.symbol);
    badge_->setText(badge.text);
    badge_->setColor(badge.color);
    badge_->setAccessibleName(QStringLiteral("Status: ") + badge.text);
}

} // namespace tg
