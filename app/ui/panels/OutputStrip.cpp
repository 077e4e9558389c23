/*
 * Shows the outputs side by side as pressable tiles and turns presses and menu choices into calls
 * on the companion model. The strip keeps no copy of the outputs: refresh() reads them, the open
 * one's id and the scoreboard candidates from the model, matches the number of tiles to them and
 * hands each tile its output through showOutput(). The tile words, colours and paints what it is
 * given. Actions go the other way, to the model, and show on the tiles when refresh() next runs,
 * which nothing here calls. Tiles are tied to outputs by position, while the rename and remove
 * dialogs hold on to an id.
 */
#include "app/ui/panels/OutputStrip.h"

#include "app/ui/model/CompanionModel.h"
#include "app/ui/widgets/OnAirGuard.h"
#include "app/ui/widgets/Sparkline.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QAction>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

namespace tg {

using style::named;

namespace {

// Both the rename prompt and the limit on its line edit read this, so the two agree.
constexpr int longestName = 40; // as the service allows

QString orDash(const QString& text, const QString& dash) { return text.isEmpty() ? dash : text; }

} // namespace

// Builds three rows: name, scoreboard and writing state, then values, source and health, then the
// link graph and when the board was heard. The labels stay empty until the first showOutput().
OutputTile::OutputTile(QWidget* parent)
    : QAbstractButton(parent), name_(new QLabel(this)), board_(style::secondaryCaption(this)),
      writing_(new QLabel(this)), values_(new QLabel(this)), source_(style::secondaryCaption(this)),
      health_(new QLabel(this)), link_(new Sparkline(this)), heard_(style::secondaryCaption(this)) {
    setFocusPolicy(Qt::StrongFocus);
    // Tiles share the strip's width between them but keep the height their rows need.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* stack = style::column(this, 2);
    stack->setContentsMargins(8, 5, 8, 5);

    auto* top = style::row(nullptr, 6);
    auto bold = name_->font();
    bold.setBold(true);
    name_->setFont(bold);
    name_->setObjectName(QStringLiteral("outputName"));
    top->addWidget(name_);
    board_->setObjectName(QStringLiteral("outputBoard"));
    // With its size hint ignored, a long scoreboard title cannot widen the tile; the label gets
    // what the name and the writing state leave over.
    board_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred); // elided to the room it has
    top->addWidget(board_, 1);
    writing_->setObjectName(QStringLiteral("outputWriting"));
    writing_->setFont(style::caption(this));
    top->addWidget(writing_);
    stack->addLayout(top);

    auto* middle = style::row(nullptr, 6);
    values_->setObjectName(QStringLiteral("outputValues"));
    values_->setFont(style::fixedDigits(this));
    middle->addWidget(values_);
    source_->setObjectName(QStringLiteral("outputSource"));
    middle->addWidget(source_);
    middle->addStretch(1);
    health_->setObjectName(QStringLiteral("outputHealth"));
    health_->setFont(style::caption(this));
    middle->addWidget(health_);
    stack->addLayout(middle);

    auto* bottom = style::row(nullptr, 6);
    link_->setObjectName(QStringLiteral("outputLink"));
    bottom->addWidget(link_, 1);
    heard_->setObjectName(QStringLiteral("outputHeard"));
    bottom->addWidget(heard_);
    stack->addLayout(bottom);
    // The labels only show: the tile takes every press.
    for (auto* label : findChildren<QLabel*>()) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The loop above collects QLabel children, so the graph, held as a Sparkline, is set by
    // itself.
    link_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Clock and scores in one line. Clock 7:15 with dark 3 and no light score gives "7:15  Dark 3–?
// Light"; with neither score the clock stands before "no score", and an empty clock becomes
// "–:––". The three values go into a single arg() call, so a percent sign in one of them is not
// taken for a place marker.
QString OutputTile::valuesText(const OutputSummary& output) {
    const auto& shown = output.shown();
    const auto clock = orDash(shown.value(QStringLiteral("clock")), QStringLiteral("–:––"));
    const auto dark = shown.value(QStringLiteral("dark_score")), light = shown.value(QStringLiteral("light_score"));
    if (dark.isEmpty() && light.isEmpty()) return clock + QStringLiteral("  no score");
    return QStringLiteral("%1  Dark %2–%3 Light")
        .arg(clock, orDash(dark, QStringLiteral("?")), orDash(light, QStringLiteral("?")));
}

// The order of the tests matters: nothing selected comes first, then a selected scoreboard that is
// not among the candidates (board is null), and staleness is asked about only when there is a
// board.
QString OutputTile::healthText(const OutputSummary& output, const ClockCandidate* board) {
    if (output.selected.isEmpty()) return QStringLiteral("No scoreboard");
    if (!board) return QStringLiteral("Not heard");
    return output.stale() ? QStringLiteral("Stale") : QStringLiteral("Healthy");
}

// Brings the tile up to date with one output. A null board is allowed and means none is selected
// or the selected one was not found; the graph and the heard text are then emptied.
void OutputTile::showOutput(const OutputSummary& output, const ClockCandidate* board, bool open) {
    style::setText(name_, output.name);
    const QString boardText = output.selected.isEmpty() ? QStringLiteral("No scoreboard")
                              : board                   ? board->title()
                                                        : QStringLiteral("Scoreboard not heard");
    // The title is cut to the label's present width at each call. A label without any width counts
    // as 120 pixels, as a cut to nothing would leave no title at all.
    const int room = board_->width() > 0 ? board_->width() : 120;
    style::setText(board_, board_->fontMetrics().elidedText(boardText, Qt::ElideRight, room));
    style::setText(writing_, output.writing ? QStringLiteral("● Writing") : QStringLiteral("Not writing"));
    style::setTextColor(writing_, output.writing ? style::green : style::secondary(this));
    style::setText(values_, valuesText(output));
    style::setText(source_, output.writing ? QStringLiteral("on air") : QStringLiteral("preview"));
    const auto health = healthText(output, board);
    style::setText(health_, health);
    // The colour is chosen by comparing the word itself, so a change to "Healthy" in healthText()
    // has to be made here too. Stale and not heard are orange; having no scoreboard selected is no
    // alarm and stays grey like other secondary text.
    style::setTextColor(health_, health == QStringLiteral("Healthy") ? style::green
                                 : output.selected.isEmpty()         ? style::secondary(this)
                                                                     : style::orange);
    // Filled before the description is put together below, which reads link_ and heard_ back.
    link_->setSamples(board ? board->linkPackets : std::vector<int>{},
                      board ? board->linkRssi : std::vector<std::optional<double>>{});
    style::setText(heard_, board ? board->heard() : QString());

    const QString name = output.name + (open ? QStringLiteral(", open") : QString());
    if (accessibleName() != name) setAccessibleName(name);
    // Carries the full boardText, not the cut one, so the tooltip and a screen reader still give a
    // title that does not fit on the tile.
    const QString description = QStringList{boardText,
                                            output.writing ? QStringLiteral("writing") : QStringLiteral("not writing"),
                                            (output.writing ? QStringLiteral("on air ") : QStringLiteral("live ")) +
                                                valuesText(output),
                                            health, link_->accessibleDescription(), heard_->text()}
                                    .join(QStringLiteral(", "));
    // Set only on a change, so a refresh with the same values does not announce the tile anew.
    if (accessibleDescription() != description) {
        setAccessibleDescription(description);
        setToolTip(description);
    }
    // The open state lives in a dynamic property, which paintEvent() reads. Until it is first set
    // it reads as false. Setting it does not repaint the widget, hence the update().
    if (property("open").toBool() != open) {
        setProperty("open", open);
        update();
    }
}

// Both size hints need the layout that the constructor installs.
QSize OutputTile::sizeHint() const { return layout()->sizeHint(); }

// The fixed 160 pixels let tiles shrink below the width of their texts, so several fit in one row;
// the height is never less than the rows need.
QSize OutputTile::minimumSizeHint() const { return {160, layout()->minimumSize().height()}; }

void OutputTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool open = property("open").toBool();
    const QColor edge = open ? palette().color(QPalette::Highlight) : palette().color(QPalette::Mid);
    // The open tile is tinted with the highlight, lightly enough for its texts to stay readable.
    QColor tint = palette().color(QPalette::Highlight);
    // 28 of 255 is about 11 percent. Being translucent, the tint needs the base colour painted
    // under it first, which is why the open tile is drawn in two passes.
    tint.setAlpha(28);
    painter.setPen(QPen(edge, open ? 2.0 : 1.0));
    painter.setBrush(palette().brush(QPalette::Base));
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    if (open) painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    // The dashed ring sits inside the edge, so focus and the open state can be told apart on the
    // same tile. The brush is cleared first, or the ring would be filled over the tile.
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DashLine));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(3.5, 3.5, -3.5, -3.5), 4, 4);
    }
}

// Return and Enter click on the press and stop here. Space is left to QAbstractButton, which has
// its own handling for it.
void OutputTile::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// Ignoring the event passes it on to the parent widget, so scrolling can go on with the pointer
// over a tile.
void OutputTile::wheelEvent(QWheelEvent* event) { event->ignore(); } // never opens anything

// Sets up the buttons and an empty row for the tiles; the tiles themselves are made by refresh().
OutputStrip::OutputStrip(CompanionModel& model, QWidget* parent)
    : QWidget(parent), model_(model), tileRow_(new QWidget(this)) {
    setObjectName(QStringLiteral("outputStrip"));
    setAccessibleName(QStringLiteral("Outputs"));
    auto* line = style::row(this, 8);
    line->setContentsMargins(0, 0, 0, 0);
    tileRow_->setObjectName(QStringLiteral("outputTiles"));
    // refresh() casts this layout to QHBoxLayout to add tiles, so it has to stay a horizontal one.
    style::row(tileRow_, 8)->setContentsMargins(0, 0, 0, 0);
    line->addWidget(tileRow_, 1);

    auto* buttons = style::column(nullptr, 4);
    add_ = named(new QPushButton(QStringLiteral("Add Output"), this), QStringLiteral("addOutputButton"));
    add_->setToolTip(QStringLiteral("Publish one more pool: its own scoreboard, files, delay and OBS"));
    connect(add_, &QPushButton::clicked, this, [this] { model_.addOutput(); });
    buttons->addWidget(add_);
    auto* manage = named(new QPushButton(QStringLiteral("Output ▾"), this), QStringLiteral("manageOutputButton"));
    manage->setAccessibleName(QStringLiteral("Rename or remove the open output"));
    auto* menu = new QMenu(manage);
    auto* rename = named(menu->addAction(QStringLiteral("Rename…")), QStringLiteral("renameOutputAction"));
    connect(rename, &QAction::triggered, this, [this] { askRename(); });
    auto* remove = named(menu->addAction(QStringLiteral("Remove…")), QStringLiteral("removeOutputAction"));
    connect(remove, &QAction::triggered, this, [this] { askRemove(); });
    // The open output, its name and its writing state can all change between two uses of the menu,
    // so the texts and the Remove switch are worked out each time it is about to appear.
    connect(menu, &QMenu::aboutToShow, this, [this, rename, remove] {
        const auto& outputs = model_.outputs();
        QString name;
        for (const auto& output : outputs)
            if (output.id == model_.openOutputID()) name = output.name;
        rename->setText(QStringLiteral("Rename %1…").arg(name));
        remove->setText(QStringLiteral("Remove %1…").arg(name));
        remove->setEnabled(canRemove(model_));
    });
    // Shown without waiting for it (not setMenu, whose click blocks until the menu closes).
    connect(manage, &QPushButton::clicked, this,
            [manage, menu] { menu->popup(manage->mapToGlobal(QPoint(0, manage->height()))); });
    buttons->addWidget(manage);
    buttons->addStretch(1);
    line->addLayout(buttons);
    // Stays hidden until refresh() finds two or more outputs; the Add Output button is hidden
    // along with the tiles.
    hide();
}

// False as well when the open id matches no output. Only the open output's own writing counts:
// with A writing and B open and idle, B may be removed.
bool OutputStrip::canRemove(const CompanionModel& model) {
    if (model.outputs().size() < 2) return false;
    for (const auto& output : model.outputs())
        if (output.id == model.openOutputID()) return !output.writing;
    return false;
}

// Asks without blocking. The id is taken now and kept by the handler, so the name goes to the
// output asked about even if another one is opened meanwhile.
void OutputStrip::askRename() {
    const auto id = model_.openOutputID();
    QString name;
    for (const auto& output : model_.outputs())
        if (output.id == id) name = output.name;
    if (id.isEmpty()) return;
    auto* dialog = named(new QInputDialog(this), QStringLiteral("renameOutputDialog"));
    // open() returns at once, so the dialog has to delete itself when closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Rename Output"));
    dialog->setLabelText(QStringLiteral("New name for %1 (up to %2 characters):").arg(name).arg(longestName));
    dialog->setTextValue(name);
    // If no line edit is found the dialog still opens, without the length limit. setMaxLength()
    // also cuts a text that is already there: a name of 45 characters would show its first 40.
    if (auto* edit = dialog->findChild<QLineEdit*>()) {
        edit->setMaxLength(longestName);
        edit->setAccessibleName(QStringLiteral("Output name"));
    }
    // Sent when the dialog is accepted, so Cancel renames nothing.
    connect(dialog, &QInputDialog::textValueSelected, this, [this, id](const QString& text) {
        model_.renameOutput(id, text);
    });
    dialog->open();
}

// Tests canRemove() itself, since the window's menu can call this without going through the menu
// here that disables the action.
void OutputStrip::askRemove() {
    if (!canRemove(model_)) return;
    const auto id = model_.openOutputID();
    QString name;
    for (const auto& output : model_.outputs())
        if (output.id == id) name = output.name;
    onair::confirm(this, QStringLiteral("confirmRemoveOutput"),
                   QStringLiteral("Remove %1? Its text files and recording stay where they are.").arg(name),
                   QStringLiteral("Remove %1").arg(name), [this, id] { model_.removeOutput(id); });
}

// First matches the number of tiles to the outputs, then fills them all. With fewer than two
// outputs it only hides the strip; tiles left from before stay unseen and are reused or dropped
// the next time there are two.
void OutputStrip::refresh() {
    const auto& outputs = model_.outputs();
    style::setShown(this, outputs.size() >= 2);
    if (outputs.size() < 2) return;
    auto* row = static_cast<QHBoxLayout*>(tileRow_->layout());
    // Tiles come and go at the end of the row: from 2 to 4 outputs adds the third and fourth, from
    // 4 to 3 deletes the last. The others stay and are given whatever output now has their
    // position.
    while (tiles_.size() < outputs.size()) {
        auto* tile = new OutputTile(tileRow_);
        tile->setObjectName(QStringLiteral("outputTile%1").arg(tiles_.size() + 1));
        const int index = int(tiles_.size());
        // The tile remembers its position, not an id, so a click opens the output that stands
        // there at that moment. The bound matters when the list has shrunk since the last refresh.
        connect(tile, &QAbstractButton::clicked, this, [this, index] {
            if (index < model_.outputs().size()) model_.openOutput(model_.outputs()[index].id);
        });
        row->addWidget(tile, 1);
        // In reading order: after the tile before it, all before the buttons.
        setTabOrder(tiles_.isEmpty() ? previousInFocusChain() : tiles_.back(), tile);
        tiles_.append(tile);
        // Makes the tile visible right away when the strip is already on screen.
        tile->show();
    }
    while (tiles_.size() > outputs.size()) delete tiles_.takeLast();
    const auto open = model_.openOutputID();
    for (int i = 0; i < outputs.size(); ++i) {
        // Stays null when no candidate has the selected id; the tile then says "Not heard", or "No
        // scoreboard" if nothing is selected.
        const ClockCandidate* board = nullptr;
        for (const auto& candidate : model_.candidates())
            if (candidate.id == outputs[i].selected) board = &candidate;
        tiles_[i]->showOutput(outputs[i], board, outputs[i].id == open);
    }
}

} // namespace tg
