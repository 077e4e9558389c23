#include "app/ui/widgets/FieldCard.h"

#include "app/ui/widgets/ViewStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace tg {

FieldCard::FieldCard(const QString& fieldID, const QString& title, QWidget* parent)
    : QFrame(parent), title_(title), role_(new QLabel(this)), value_(new QLabel(this)), dot_(new QLabel(this)),
      status_(new QLabel(this)), onAir_(new QLabel(this)) {
    setObjectName(QStringLiteral("card_") + fieldID);
    setFrameShape(QFrame::StyledPanel);
    setProperty("card", true);
    setStyleSheet(QStringLiteral("*[card=\"true\"] { border: 1px solid palette(mid); border-radius: 8px; "
                                 "background: palette(base); }"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(4);

    auto* heading = new QHBoxLayout;
    auto* titleLabel = new QLabel(title, this);
    auto titleFont = titleLabel->font();
    titleFont.setWeight(QFont::Medium);
    titleLabel->setFont(titleFont);
    heading->addWidget(titleLabel);
    role_->setObjectName(QStringLiteral("role"));
    auto roleFont = font(); // on-air text: never below the desktop's size
    roleFont.setWeight(QFont::DemiBold);
    role_->setFont(roleFont);
    // The tint only; the text takes the palette so that it stays readable in either style.
    role_->setStyleSheet(QStringLiteral("background: rgba(%1, %2, %3, 26); border: none; border-radius: 8px; "
                                        "padding: 1px 7px;")
                             .arg(style::blue.red())
                             .arg(style::blue.green())
                             .arg(style::blue.blue()));
    auto tint = style::blue;
    tint.setAlpha(26);
    role_->setProperty("tint", tint);
    style::setTextColor(role_, style::blue);
    role_->hide();
    heading->addWidget(role_);
    heading->addStretch();
    column->addLayout(heading);

    value_->setObjectName(QStringLiteral("value"));
    value_->setAccessibleName(title);
    valueFont_ = style::fixedDigits(this, 36);
    valueFont_.setWeight(QFont::DemiBold);
    value_->setFont(valueFont_);
    value_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    value_->setMinimumHeight(QFontMetrics(valueFont_).height()); // a shrunk value keeps the card's height
    value_->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    column->addWidget(value_);

    onAir_->setObjectName(QStringLiteral("onAir"));
    // On-air text is never smaller than the desktop's font.
    onAir_->setFont(style::fixedDigits(this, font().pointSizeF()));
    onAir_->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    onAir_->setAccessibleName(title + QStringLiteral(" on air"));
    // Its line is kept while it is hidden, so nothing below moves when a delay starts.
    auto keep = onAir_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    onAir_->setSizePolicy(keep);
    onAir_->hide();
    column->addWidget(onAir_);

    auto* footer = new QHBoxLayout;
    dot_->setObjectName(QStringLiteral("dot"));
    dot_->setFixedSize(6, 6);
    footer->addWidget(dot_, 0, Qt::AlignTop);
    footer->setAlignment(dot_, Qt::AlignTop);
    status_->setObjectName(QStringLiteral("status"));
    status_->setStyleSheet(QStringLiteral("border: none; background: transparent;"));
    status_->setWordWrap(true); // a long status wraps inside the card instead of widening the page
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Two lines, always: a status that wraps does not make the card grow.
    status_->setFixedHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    style::setTextColor(status_, style::secondary(this));
    footer->addWidget(status_, 1);
    column->addLayout(footer);
}

void FieldCard::update(const QString& role, const QString& value, bool live, const QString& status) {
    style::setText(role_, role);
    style::setShown(role_, !role.isEmpty());
    const auto shown = value.isEmpty() ? QStringLiteral("—") : value;
    if (value_->text() != shown) {
        value_->setText(shown);
        fitValue();
    }
    if (!dotSet_ || live != live_) {
        dotSet_ = true;
        live_ = live;
        dot_->setStyleSheet(QStringLiteral("border: none; border-radius: 3px; background: %1;")
                                .arg((live ? style::green : style::orange).name()));
    }
    style::setText(status_, status);
    status_->setToolTip(status);
    describe();
}

void FieldCard::describe() {
    // One sentence for a screen reader: "Shot clock 23, on air 25".
    QString sentence = title_ + QLatin1Char(' ') + value_->text();
    if (!onAir_->isHidden()) sentence += QStringLiteral(", on air ") + onAirValue_;
    QStringList more;
    if (!role_->isHidden()) more << role_->text();
    more << status_->text();
    if (accessibleName() != sentence) setAccessibleName(sentence);
    const auto description = more.join(QStringLiteral(", "));
    if (accessibleDescription() != description) setAccessibleDescription(description);
}

void FieldCard::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    fitValue();
}

void FieldCard::fitValue() {
    const auto margins = layout()->contentsMargins();
    // The label's own width once it is laid out; hinting makes a scaled font a little
    // wider or narrower than its size says, so the result is measured, not assumed.
    const int available = contentsRect().width() - margins.left() - margins.right() - 2;
    const auto& text = value_->text();
    auto font = valueFont_;
    if (available > 0 && QFontMetrics(font).horizontalAdvance(text) > available) {
        font.setPointSizeF(std::max(12.0, valueFont_.pointSizeF() * available / QFontMetrics(font).horizontalAdvance(text)));
        while (font.pointSizeF() > 12.0 && QFontMetrics(font).horizontalAdvance(text) > available)
            font.setPointSizeF(std::max(12.0, font.pointSizeF() - 0.5));
    }
    if (value_->font() != font) value_->setFont(font);
}

void FieldCard::setOnAir(const QString& value, bool shown) {
    onAirValue_ = value.isEmpty() ? QStringLiteral("—") : value;
    style::setText(onAir_, QStringLiteral("On air: ") + onAirValue_);
    style::setShown(onAir_, shown);
    describe();
}

QString FieldCard::value() const { return value_->text(); }
QString FieldCard::onAir() const { return onAir_->isHidden() ? QString() : onAir_->text(); }
QString FieldCard::role() const { return role_->isHidden() ? QString() : role_->text(); }
QString FieldCard::status() const { return status_->text(); }

} // namespace tg
