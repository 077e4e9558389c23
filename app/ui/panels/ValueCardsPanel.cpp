/*
 * Shows a card for each output field and the button that starts and stops writing, with a line
 * saying why it cannot start or where it will publish. The button and its shortcut both end in the
 * model's toggleWriting; no state is kept here about whether writing is on. The constructor leaves
 * the button without text, so the owner must call refresh first and again after each change.
 * refresh takes the values, the button state and the reason from the model, and asks settingsValid
 * whether the settings can be used.
 */
#include "app/ui/panels/ValueCardsPanel.h"

#include "app/files/OutputFiles.h"
#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "app/ui/widgets/FieldCard.h"
#include "app/ui/widgets/ViewStyle.h"
#include "app/web/OverlayModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace tg {

using style::named;
using style::q;

namespace {

// Darker than the window's orange and blue, so white text on them reads at 4.5:1 or more.
const QColor startColor{0x1A, 0x62, 0xCC};
const QColor stopColor{0xB0, 0x50, 0x00};

// Text files, the recording, the OBS push or the browser overlay.
bool anyOutput(const CompanionModel& model) {
    // outputList reads the same four switches; an output added only here would let writing start
    // with a caption that does not name it.
    return model.textEnabled() || model.jsonEnabled() || model.obs().settings().enabled ||
           model.overlay().settings().enabled;
}

} // namespace

// settingsValid must hold a callable, because refresh calls it without a check and an empty
// std::function throws.
ValueCardsPanel::ValueCardsPanel(CompanionModel& model, std::function<bool()> settingsValid, QWidget* parent)
    : QWidget(parent), model_(model), settingsValid_(std::move(settingsValid)) {
    setObjectName(QStringLiteral("valueCards"));
    auto* stack = style::column(this, 8);
    auto* cards = style::row(nullptr, 10);
    // Cards are stored in the order of outputFields, and refresh relies on the same index for
    // both.
    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        cards_[i] = new FieldCard(q(outputFields[i].id), q(outputFields[i].title), this);
        cards->addWidget(cards_[i], 1);
    }
    stack->addLayout(cards);

    auto* write = style::row(nullptr, 12);
    writeButton_ = named(new QPushButton(this), QStringLiteral("writeButton"));
    auto font = style::headline(writeButton_);
    font.setPointSizeF(font.pointSizeF() * 1.15);
    writeButton_->setFont(font);
    writeButton_->setMinimumWidth(170);
    connect(writeButton_, &QPushButton::clicked, this, [this] { model_.toggleWriting(); });
    // From anywhere in the window, so the other hand can stay on the video switcher.
    auto* shortcut = new QShortcut(writeShortcut(), this);
    shortcut->setContext(Qt::WindowShortcut);
    // Goes through the button's own click, so the shortcut obeys the state set by refresh. click
    // ignores a disabled button but not a hidden one, which is why visibility is tested too.
    connect(shortcut, &QShortcut::activated, writeButton_, [this] {
        if (writeButton_->isEnabled() && writeButton_->isVisible()) writeButton_->click();
    });
    write->addWidget(writeButton_);
    writeCaption_ = named(new QLabel(this), QStringLiteral("writeCaption"));
    writeCaption_->setFont(style::caption(writeCaption_));
    writeCaption_->setWordWrap(true);
    // Two lines, always: a longer reason moves nothing.
    writeCaption_->setFixedHeight(writeCaption_->fontMetrics().lineSpacing() * 2 + 2);
    // The width of the text is ignored, so a long reason wraps in the space left over instead of
    // widening the window.
    writeCaption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    write->addWidget(writeCaption_, 1);
    stack->addLayout(write);
}

// Kept in one place because both the shortcut and the tooltip use it. Qt maps CTRL to the Command
// key on macOS.
QKeySequence ValueCardsPanel::writeShortcut() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W); }

// Joins the enabled outputs into a phrase: none gives an empty string, one gives just itself, and
// three give “the text files, the data recording and OBS”, the last being taken off the list
// before the rest are joined with commas.
QString ValueCardsPanel::outputList(const CompanionModel& model) {
    QStringList outputs;
    if (model.textEnabled()) outputs << QStringLiteral("the text files");
    if (model.jsonEnabled()) outputs << QStringLiteral("the data recording");
    if (model.obs().settings().enabled) outputs << QStringLiteral("OBS");
    if (model.overlay().settings().enabled) outputs << QStringLiteral("the browser overlay");
    if (outputs.size() < 2) return outputs.join(QString());
    const auto last = outputs.takeLast();
    return outputs.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// Returns the first reason that applies, or an empty string when nothing blocks. The order leads
// the operator from one step to the next: source, scoreboard, packets, output, settings.
QString ValueCardsPanel::writeBlockedReason(const CompanionModel& model, bool settingsValid) {
    if (!model.ready()) return QStringLiteral("Starting…");
    // Stopping needs none of the conditions below.
    if (model.writing()) return {};
    if (model.loadingCapture()) return QStringLiteral("Start Writing is off while the capture loads.");
    if (model.mode() == words::live && !model.running())
        return model.reconnecting()
                   ? QStringLiteral("Start Writing is off: looking for the Linkfob again; it reconnects by itself.")
                   : QStringLiteral("Start Writing is off: connect the Linkfob again first.");
    if (model.mode() == words::idle)
        return QStringLiteral("Start Writing is off: connect a Linkfob or open a saved capture first.");
    const auto* candidate = model.selectedCandidate();
    if (!candidate) return QStringLiteral("Start Writing is off: select the pool scoreboard first.");
    // In a paused replay the operator can get packets by pressing Play; otherwise there is only
    // waiting. The null test above must come first.
    if (candidate->packets == 0)
        return model.mode() == words::replay && !model.running()
                   ? QStringLiteral("Start Writing is off: press Play to read the selected scoreboard.")
                   : QStringLiteral("Start Writing is off: no packets from the selected scoreboard yet.");
    if (!anyOutput(model))
        return QStringLiteral("Start Writing is off: turn on an output under Settings.");
    if (!settingsValid) return QStringLiteral("Start Writing is off: correct the video sync delay under Settings.");
    return {};
}

void ValueCardsPanel::refresh() {
    // The delay matters to the cards only while something is on air.
    const bool delayed = model_.writing() && model_.videoSyncDelayMS() > 0;
    for (std::size_t i = 0; i < outputFields.size(); ++i) {
        const auto id = q(outputFields[i].id);
        // A field missing from the freshness map yields an empty string and so counts as not live.
        cards_[i]->update(model_.teamRoles().value(id), model_.values().value(id),
                          model_.freshness().value(id) == words::live,
                          CompanionView::fieldStatus(model_, outputFields[i]));
        cards_[i]->setOnAir(model_.onAir().value(id), delayed);
    }

    const bool writing = model_.writing();
    const auto blocked = writeBlockedReason(model_, settingsValid_());
    // In the style below, focus makes the border 1px wider and the padding 1px smaller: 2 + 7 and
    // 3 + 6 both give 9px above and below, so the button keeps its size.
    style::setText(writeButton_, writing ? QStringLiteral("Stop Writing") : QStringLiteral("Start Writing"));
    // White on a darker orange or blue: readable in both styles; the focus ring stands out on both.
    style::setStyleSheet(
        writeButton_,
        QStringLiteral("QPushButton { background: %1; color: white; border-radius: 5px; padding: 7px 18px; "
                       "border: 2px solid %1; }"
                       "QPushButton:focus { border: 3px solid palette(highlight); padding: 6px 17px; }"
                       "QPushButton:disabled { background: palette(midlight); color: palette(mid); "
                       "border-color: palette(midlight); }")
            .arg((writing ? stopColor : startColor).name()));
    // While writing, only ready counts, so the operator can still stop after an output is switched
    // off or the delay field turns invalid.
    style::setEnabled(writeButton_, model_.ready() && (writing || (CompanionView::canWrite(model_) && anyOutput(model_) &&
                                                                   settingsValid_())));
    QString caption;
    if (writing) {
        caption = QStringLiteral("Complete files are replaced atomically when values change.");
        if (model_.videoSyncDelayMS() > 0)
            caption += QStringLiteral(" On air %1 ms behind the live values.").arg(qint64(model_.videoSyncDelayMS()));
    } else if (!blocked.isEmpty()) {
        caption = blocked;
    } else {
        caption = QStringLiteral("Ready: Start Writing publishes to %1.").arg(outputList(model_));
    }
    style::setText(writeCaption_, caption);
    // blocked can hold “Starting…” even while writing, since readiness is tested first; the extra
    // test keeps the caption from turning orange then.
    style::setTextColor(writeCaption_, !writing && !blocked.isEmpty() ? style::orange : style::secondary(this));
    // The shortcut is always told; the reason too when the button cannot be pressed.
    const auto keys = writeShortcut().toString(QKeySequence::NativeText);
    // Passing the texts to one arg call fills all places in a single pass, so a percent sign
    // inside a text is not taken for a place marker.
    writeButton_->setToolTip(blocked.isEmpty() ? QStringLiteral("%1 (%2)").arg(writeButton_->text(), keys)
                                               : QStringLiteral("%1 (%2)\n%3").arg(writeButton_->text(), keys, blocked));
    // An empty reason clears the description left from an earlier blocked state.
    writeButton_->setAccessibleDescription(blocked);
}

} // namespace tg
