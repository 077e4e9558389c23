/*
 * Lets the user switch the browser overlay on, set its port and team names, and copy its address.
 * Edits go to OverlayModel and leave the other controls alone; its changed signal then runs
 * refresh, which copies settings, status and address back into the widgets. The companion model's
 * writingChanged runs refresh too, because the switch is locked while writing. The port and the
 * team names are not written back while their field has the focus, so a change arriving in the
 * middle of typing does not wipe the text.
 */
#include "app/ui/panels/OverlayPanel.h"

#include "app/ui/model/CompanionModel.h"
#include "app/ui/widgets/ViewStyle.h"
#include "app/web/OverlayModel.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace tg {

using style::fixedLabel;
using style::named;
using style::q;

// Builds the rows from top to bottom and connects each control as it is made. Both models are held
// by reference, so they must outlive the panel.
OverlayPanel::OverlayPanel(CompanionModel& companion, QWidget* parent)
    : QWidget(parent), companion_(companion), overlay_(companion.overlay()) {
    auto* stack = style::column(this, 8);

    auto* header = new QHBoxLayout;
    toggle_ = named(new QCheckBox(QStringLiteral("Browser overlay and data feed"), this), QStringLiteral("overlayToggle"));
    // clicked comes from the user and not from setChecked, so refresh can set the box without
    // calling the model again.
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { overlay_.setEnabled(on); });
    header->addWidget(toggle_);
    status_ = named(new QLabel(this), QStringLiteral("overlayStatus"));
    status_->setFont(style::caption(status_));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setWordWrap(true);
    header->addWidget(status_, 1);
    stack->addLayout(header);

    auto* server = new QHBoxLayout;
    server->addWidget(fixedLabel(QStringLiteral("Port"), this));
    port_ = named(new QSpinBox(this), QStringLiteral("overlayPort"));
    port_->setRange(1, 65535);
    port_->setAccessibleName(QStringLiteral("Overlay port"));
    // editingFinished comes on Return or when the focus leaves, so typing 8080 does not hand over
    // 8, 80 and 808 as ports on the way.
    connect(port_, &QSpinBox::editingFinished, this, [this] { overlay_.setPort(port_->value()); });
    server->addWidget(port_);
    allowLan_ = named(new QCheckBox(QStringLiteral("Allow other computers on this network"), this),
                      QStringLiteral("overlayAllowLan"));
    allowLan_->setToolTip(QStringLiteral("Listens on every network interface; every address then needs the access token."));
    connect(allowLan_, &QCheckBox::clicked, this, [this](bool on) { overlay_.setAllowLan(on); });
    server->addWidget(allowLan_, 1);
    stack->addLayout(server);

    auto* address = new QHBoxLayout;
    address->addWidget(fixedLabel(QStringLiteral("Overlay"), this));
    url_ = named(new QLineEdit(this), QStringLiteral("overlayUrl"));
    url_->setReadOnly(true);
    url_->setAccessibleName(QStringLiteral("Overlay address"));
    url_->setPlaceholderText(QStringLiteral("Turn the overlay on to get its address"));
    address->addWidget(url_, 1);
    copy_ = named(new QPushButton(QStringLiteral("Copy"), this), QStringLiteral("overlayCopy"));
    connect(copy_, &QPushButton::clicked, this, [this] {
        // The address is read from the model at the click, not from the field.
        if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(overlay_.url());
    });
    address->addWidget(copy_);
    stack->addLayout(address);

    auto* access = new QHBoxLayout;
    token_ = named(new QLabel(this), QStringLiteral("overlayToken"));
    token_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    access->addWidget(token_, 1);
    renew_ = named(new QPushButton(QStringLiteral("Renew Token"), this), QStringLiteral("overlayRenew"));
    renew_->setToolTip(QStringLiteral("Makes a new access token; addresses with the old one stop working."));
    connect(renew_, &QPushButton::clicked, this, [this] { overlay_.renewToken(); });
    access->addWidget(renew_);
    stack->addLayout(access);

    auto* teams = new QHBoxLayout;
    // One field for each side that has a default name: the side is the key for the model and the
    // map, the title is what the user reads.
    for (const auto& [side, title] : OverlaySettings::defaultTeamNames()) {
        teams->addWidget(fixedLabel(q(title) + QStringLiteral(" team"), this));
        auto* edit = named(new QLineEdit(this), QStringLiteral("teamName_") + q(side));
        edit->setPlaceholderText(q(title));
        edit->setAccessibleName(q(title) + QStringLiteral(" team name"));
        // side = side makes a copy of its own for the lambda; a structured binding cannot be
        // captured by plain name in C++17.
        connect(edit, &QLineEdit::editingFinished, this, [this, edit, side = side] { overlay_.setTeamName(side, edit->text()); });
        teams->addWidget(edit, 1);
        teamNames_[side] = edit;
    }
    stack->addLayout(teams);
    stack->addWidget(style::note(QStringLiteral("A scorebug page for OBS's Browser Source or vMix's Web Browser input, "
                                                "and the same values as JSON and over a WebSocket, with the same "
                                                "values and delay as the text files."),
                                 this));

    // The widget pointers have no initial value in the class, so refresh may run only once all the
    // controls above exist.
    connect(&overlay_, &OverlayModel::changed, this, [this] { refresh(); });
    connect(&companion_, &CompanionModel::writingChanged, this, [this] { refresh(); });
    refresh();
}

void OverlayPanel::refresh() {
    const OverlaySettings& settings = overlay_.settings();
    // Like the other outputs, switched on or off only while not writing.
    style::setEnabled(toggle_, !companion_.writing());
    if (toggle_->isChecked() != settings.enabled) toggle_->setChecked(settings.enabled);

    style::setText(status_, overlay_.status());
    // Green means serving, orange means switched on but not serving, and the secondary colour
    // means switched off.
    const bool problem = settings.enabled && !overlay_.serving();
    style::setTextColor(status_, overlay_.serving() ? style::green : problem ? style::orange : style::secondary(status_));

    // setValue does not emit editingFinished, so this does not send the port back to the model.
    if (!port_->hasFocus() && port_->value() != settings.port) port_->setValue(settings.port);
    if (allowLan_->isChecked() != settings.allowLan) allowLan_->setChecked(settings.allowLan);
    style::setText(url_, overlay_.url());
    style::setEnabled(copy_, overlay_.serving());

    // The token matters only when other computers are let in, so it and its button are hidden
    // otherwise.
    style::setShown(token_, settings.allowLan);
    style::setShown(renew_, settings.allowLan);
    style::setText(token_, QStringLiteral("Access token: ") + q(settings.token));
    for (const auto& [side, edit] : teamNames_) {
        if (edit->hasFocus()) continue;
        const auto name = settings.teamNames.find(side);
        // A side without a stored name gets an empty field, which lets the placeholder show the
        // default name.
        style::setText(edit, name == settings.teamNames.end() ? QString() : q(name->second));
    }
}

} // namespace tg
