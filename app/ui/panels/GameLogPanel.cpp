#include "app/ui/panels/GameLogPanel.h"

#include "app/ui/model/CompanionModel.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QResizeEvent>

#include <algorithm>

namespace tg {

using style::named;

namespace {

const QString noEvents = QStringLiteral("Goals, periods and score corrections appear here while writing.");

} // namespace

GameLogPanel::GameLogPanel(CompanionModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    // Whatever height is left over, none asked for: see resizeEvent.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    // The title and the period scores beside the list, not above it: one row of events
    // then needs no more height than one line.
    auto* line = style::row(this, 12);
    line->setContentsMargins(0, 0, 0, 0);
    header_ = new QWidget(this);
    auto* header = style::row(header_, 12);
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = style::label(QStringLiteral("Game log"), header_);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    header->addWidget(title);
    periods_ = named(new QLabel(header_), QStringLiteral("periodScores"));
    periods_->setFont(style::fixedDigits(periods_));
    periods_->setAccessibleName(QStringLiteral("Score by period"));
    periods_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    header->addWidget(periods_);
    header_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    line->addWidget(header_, 0, Qt::AlignTop);

    events_ = named(new QListWidget(this), QStringLiteral("gameEvents"));
    events_->setAccessibleName(QStringLiteral("Game events, newest first"));
    // Read, never chosen: the keyboard moves through the rows, a click selects nothing.
    events_->setSelectionMode(QAbstractItemView::NoSelection);
    events_->setFocusPolicy(Qt::StrongFocus);
    events_->setUniformItemSizes(true);
    events_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    events_->setTextElideMode(Qt::ElideRight);
    events_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Ignored);
    line->addWidget(events_, 1, Qt::AlignTop);
    line->addStretch(0); // takes the list's place while it is left out
    setMaximumHeight(mostRows * rowHeight() + 2 * events_->frameWidth());

    connect(&model_, &CompanionModel::changed, this, &GameLogPanel::refresh);
    refresh();
}

int GameLogPanel::rowHeight() const {
    const int row = events_->count() > 0 ? events_->sizeHintForRow(0) : -1;
    return row > 0 ? row : events_->fontMetrics().height() + 4;
}

void GameLogPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void GameLogPanel::fit() {
    // Whole rows only; a list that cannot show one is left out rather than shown cut.
    const int frame = 2 * events_->frameWidth();
    const int rows = std::clamp((height() - frame) / rowHeight(), 0, mostRows);
    events_->setFixedHeight(rows * rowHeight() + frame);
    events_->setVisible(rows > 0);
    header_->setVisible(height() >= header_->sizeHint().height());
}

void GameLogPanel::refresh() {
    const QString periods = model_.periodScores();
    style::setText(periods_, periods.isEmpty() ? QString() : QStringLiteral("By period: ") + periods);

    QStringList rows = model_.gameEvents();
    const bool empty = rows.isEmpty();
    if (empty) rows = {noEvents};
    bool same = events_->count() == rows.size();
    for (int i = 0; same && i < rows.size(); ++i) same = events_->item(i)->text() == rows[i];
    if (same) return;
    events_->clear();
    events_->addItems(rows);
    if (empty) events_->item(0)->setForeground(style::secondary(events_));
    fit();
}

} // namespace tg
