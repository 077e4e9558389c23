/*
 * Shows the model's current trouble, or failing that a notice of a returned receiver, as one
 * coloured strip with a history of past alerts. The static functions derive an alert from the
 * model alone; refresh() then compares it with what was last recorded, shown and dismissed to
 * decide on the history entry, the colour, the visibility and the announcement to screen readers.
 * The constructor connects no model signal, so refresh() has to be called from outside after the
 * model changes.
 */
#include "app/ui/panels/AlertStrip.h"

#include "app/ui/model/CompanionModel.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QAccessible>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QTime>
#include <QPushButton>
#include <QRegularExpression>

namespace tg {

using style::named;

namespace {

// Where the outputs go, for a writing failure whose message names no file.
QString outputPlaces(const CompanionModel& model) {
    // Files sharing a folder name it once: /a/home.txt, /a/away.txt and /b/clock.txt give "text
    // files in /a, /b". Outputs that are switched off or have no path add nothing, so the result
    // may be empty.
    QStringList places;
    if (model.textEnabled()) {
        QStringList folders;
        for (const auto& path : model.paths()) {
            const auto folder = QFileInfo(path).absolutePath();
            if (!path.isEmpty() && !folders.contains(folder)) folders.append(folder);
        }
        if (!folders.isEmpty()) places.append(QStringLiteral("text files in ") + folders.join(QStringLiteral(", ")));
    }
    if (model.jsonEnabled() && !model.jsonPath().isEmpty())
        places.append(QStringLiteral("recording ") + model.jsonPath());
    return places.join(QStringLiteral("; "));
}

// The file, folder or device an error is about, when its text does not say.
QString involved(const CompanionModel& model, const QString& error) {
    // A slash is taken as a sign that the message already names a path. The tests below run from
    // the most specific cause to the least: a writing failure is about the outputs even during a
    // replay, and the receiver is named only when neither applies.
    if (error.contains(QLatin1Char('/'))) return {};
    // The form holds the first output's places only while it is open.
    if (AlertStrip::writingStopped(error)) return model.firstOutputOpen() ? outputPlaces(model) : QString();
    if (model.sourceTab() == words::replay || model.mode() == words::replay) {
        // While a capture loads, or when none is loaded, the error concerns the operator's latest
        // choice; otherwise it concerns the loaded file.
        const auto& file = model.loadingCapture() || model.replayPath().isEmpty() ? model.chosenReplay()
                                                                                   : model.replayPath();
        return file.isEmpty() ? QString() : QStringLiteral("Capture ") + file;
    }
    if (model.mode() == words::live || model.running()) return QStringLiteral("Linkfob ") + AlertStrip::deviceName(model);
    return {};
}

QString withPlace(const QString& text, const QString& place) {
    return place.isEmpty() ? text : text + QStringLiteral(" (") + place + QStringLiteral(")");
}

} // namespace

AlertStrip::AlertStrip(CompanionModel& model, QWidget* parent)
    : QFrame(parent), model_(model), title_(new QLabel(this)), detail_(new QLabel(this)),
      dismiss_(new QPushButton(QStringLiteral("Dismiss"), this)),
      historyButton_(new QPushButton(QStringLiteral("History"), this)) {
    setObjectName(QStringLiteral("alertStrip"));
    setAccessibleName(QStringLiteral("Alert"));
    // The style sheet below picks red or green by this property, which refresh() switches between
    // a problem and a notice.
    setProperty("alert", true);
    setStyleSheet(QStringLiteral("*[alert=\"true\"] { background: %1; border-radius: 6px; } "
                                 "*[alert=\"false\"] { background: %2; border-radius: 6px; } "
                                 "QLabel { color: white; background: transparent; }")
                      .arg(style::red.name(), style::green.name()));
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(14, 5, 8, 5);
    line->setSpacing(12);
    auto* texts = new QHBoxLayout;
    texts->setSpacing(10);
    title_->setObjectName(QStringLiteral("alertTitle"));
    title_->setFont(style::headline(this));
    title_->setWordWrap(false); // a short heading; the detail wraps
    title_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    detail_->setObjectName(QStringLiteral("alertDetail"));
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    texts->addWidget(title_, 0, Qt::AlignTop);
    texts->addWidget(detail_, 1, Qt::AlignTop);
    line->addLayout(texts, 1);
    named(dismiss_, QStringLiteral("dismissAlert"));
    dismiss_->setAccessibleName(QStringLiteral("Dismiss alert"));
    // Dismissing remembers the alert itself and not just a flag, so a different alert still brings
    // the strip back.
    connect(dismiss_, &QPushButton::clicked, this, [this] {
        dismissed_ = shown_;
        refresh();
    });
    line->addWidget(dismiss_, 0, Qt::AlignVCenter);
    named(historyButton_, QStringLiteral("alertHistory"));
    historyButton_->setAccessibleName(QStringLiteral("Alert history"));
    historyButton_->setMenu(new QMenu(historyButton_));
    line->addWidget(historyButton_, 0, Qt::AlignVCenter);
    hide();
}

QString AlertStrip::fitted(const QString& detail) const {
    // The strip has a place of two lines; a longer text loses its middle there, and
    // the tooltip and the accessible description keep it whole.
    const int width = detail_->contentsRect().width();
    // A label that is not visible yet has no settled width to measure against, so the text passes
    // through whole.
    if (!detail_->isVisible() || width <= 0) return detail;
    const QFontMetrics metrics(detail_->font());
    const auto needed = [&](const QString& text) {
        // The height of 1 << 20 is only a bound too large to matter; the width alone makes the
        // text wrap.
        return metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text).height();
    };
    const int room = metrics.lineSpacing() * 2 + 1;
    if (needed(detail) <= room) return detail;
    // Word wrapping leaves gaps at line ends, so text as long as two full lines may still need
    // three. Ever shorter versions are therefore measured: at a width of 400 the tries are 800,
    // 750, 700 and so on down to 250, and the first that fits is used.
    for (int length = 2 * width; length > width / 2; length -= width / 8) {
        const auto shorter = metrics.elidedText(detail, Qt::ElideMiddle, length);
        if (needed(shorter) <= room) return shorter;
    }
    return metrics.elidedText(detail, Qt::ElideMiddle, width);
}

// Rests on the exact wording of the radio status, which has to stay the same here and in the
// service.
bool AlertStrip::inputLost(const CompanionModel& model) {
    return model.radio() == QStringLiteral("Receiver disconnected");
}

// The match is anchored at the start, so these words further into a message do not count. The
// optional name before them is 1 to 40 characters without a colon.
bool AlertStrip::writingStopped(const QString& error) {
    // A further output's alert names it first: "Pool B: Writing stopped: …".
    static const QRegularExpression stopped(QStringLiteral("^(?:[^:]{1,40}: )?(?:Writing stopped|Could not finalize JSON)"));
    return stopped.match(error).hasMatch();
}

// Falls back from the most telling name to the least. For Bluetooth that is the reported name, the
// label of the chosen receiver, its id, then a general phrase. For USB the connected port comes
// before the chosen one because it outlives unplugging, so a loss names the device that was lost.
QString AlertStrip::deviceName(const CompanionModel& model) {
    if (model.transport() == words::bluetooth) {
        if (!model.receiverName().isEmpty()) return model.receiverName();
        for (const auto& receiver : model.bluetoothReceivers())
            if (receiver.id == model.bluetoothReceiver()) return receiver.label;
        return model.bluetoothReceiver().isEmpty() ? QStringLiteral("over Bluetooth") : model.bluetoothReceiver();
    }
    if (!model.connectedPort().isEmpty()) return model.connectedPort();
    return model.port().isEmpty() ? QStringLiteral("on USB") : model.port();
}

// Starts at index 1 because the global alert already covers the first output. One further error on
// its own keeps its text under a plain title; a global alert plus one further error becomes "2
// alerts", with the global one first and its title folded into the detail.
std::optional<AlertStrip::Alert> AlertStrip::alertFor(const CompanionModel& model) {
    // The receiver's (or the first output's) alert, then each further output's, which names its output.
    auto alert = globalAlertFor(model);
    QStringList others;
    for (qsizetype i = 1; i < model.outputs().size(); ++i)
        if (!model.outputs()[i].error.isEmpty()) others.append(model.outputs()[i].error);
    if (others.isEmpty()) return alert;
    if (!alert && others.size() == 1)
        return Alert{writingStopped(others.first()) ? QStringLiteral("Writing stopped") : QStringLiteral("Error"),
                     others.first()};
    if (alert) others.prepend(alert->title + QStringLiteral(": ") + alert->detail);
    return Alert{QStringLiteral("%1 alerts").arg(others.size()), others.join(QStringLiteral("  ·  "))};
}

// A lost receiver is checked before the error text, so an error reported along with the loss
// becomes the detail under a title naming the device. Only the other errors get a place added in
// brackets.
std::optional<AlertStrip::Alert> AlertStrip::globalAlertFor(const CompanionModel& model) {
    const auto& error = model.globalError();
    if (inputLost(model)) {
        auto detail = error.isEmpty() ? QStringLiteral("The receiver stopped. Writing is off; reconnect to continue.")
                                      : error;
        if (model.reconnecting()) detail += QStringLiteral(" Looking for it again…");
        return Alert{QStringLiteral("Linkfob lost: ") + deviceName(model), detail};
    }
    if (error.isEmpty()) return std::nullopt;
    if (writingStopped(error)) return Alert{QStringLiteral("Writing stopped"), withPlace(error, involved(model, error))};
    return Alert{QStringLiteral("Error"), withPlace(error, involved(model, error))};
}

std::optional<AlertStrip::Alert> AlertStrip::noticeFor(const CompanionModel& model) {
    if (model.receiverBack().isEmpty()) return std::nullopt;
    return Alert{model.receiverBack(), QStringLiteral("Linkfob ") + deviceName(model)};
}

void AlertStrip::refresh() {
    const auto problem = alertFor(model_);
    // Refreshes repeat while an alert lasts, so only one that differs from the last recorded is
    // added. This happens before dismissal is looked at, and notices are not recorded.
    if (problem && problem != lastRecorded_) {
        // Kept after the cause is gone, so a dropout that mended itself is not forgotten.
        history_.append(QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") +
                        problem->title + QStringLiteral(" — ") + problem->detail);
        // Disabled because the entries are there to be read, not chosen.
        historyButton_->menu()->addAction(history_.back())->setEnabled(false);
    }
    // Becomes empty when the problem ends, so the same problem coming back later gets an entry
    // with its own time.
    lastRecorded_ = problem;
    // Only when there is more than the alert on show: the strip keeps its width for it.
    style::setShown(historyButton_, history_.size() > (problem ? 1 : 0));
    const auto alert = problem ? problem : noticeFor(model_);
    shown_ = alert;
    if (!alert) dismissed_.reset(); // the cause is gone: the next alert shows again
    const bool shown = alert && alert != dismissed_;
    // Qt does not re-evaluate property selectors when a dynamic property changes; without unpolish
    // and polish the strip would keep its old colour. The test spares that work while the kind
    // stays the same.
    if (property("alert").toBool() != problem.has_value()) {
        setProperty("alert", problem.has_value());
        style()->unpolish(this);
        style()->polish(this);
    }
    if (shown) {
        // The tooltip holds the whole detail, while the label may hold a shortened one that would
        // look like a change on each refresh.
        const bool changed = title_->text() != alert->title || detail_->toolTip() != alert->detail;
        style::setText(title_, alert->title);
        // Fitted again on each refresh that shows the strip, even for the same alert, since the
        // available width may have changed.
        style::setText(detail_, fitted(alert->detail));
        detail_->setToolTip(alert->detail);
        style::setShown(detail_, !alert->detail.isEmpty());
        // Announced only when the text is new or the strip was hidden; otherwise screen readers
        // would hear the same alert with each refresh. The description is set first so that it is
        // current when the event goes out.
        if (changed || isHidden()) {
            setAccessibleDescription(alert->title + QLatin1Char(' ') + alert->detail);
            style::setShown(this, true);
            QAccessibleEvent event(this, QAccessible::Alert);
            QAccessible::updateAccessibility(&event);
        }
    } else {
        style::setShown(this, false);
    }
}

} // namespace tg
