/*
 * Places an icon before a text in one row. The text lives in its label, while the symbol's name is
 * kept here, since a pixmap cannot give it back.
 */
#include "app/ui/widgets/SymbolLabel.h"

#include "app/ui/widgets/ViewStyle.h"

#include <QHBoxLayout>
#include <QLabel>

namespace tg {

SymbolLabel::SymbolLabel(QWidget* parent) : QWidget(parent), icon_(new QLabel(this)), text_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(icon_);
    row->addWidget(text_, 1);
    icon_->setObjectName(QStringLiteral("symbol"));
    text_->setObjectName(QStringLiteral("text"));
}

void SymbolLabel::setSymbol(const QString& name) {
    if (name == symbol_) return;
    symbol_ = name;
    // The icon is as high as a line of the text's font at this moment. A later font change does
    // not resize it, and setting the same name again returns early.
    const int size = text_->fontMetrics().height();
    icon_->setPixmap(style::symbol(name).pixmap(size, size));
}

void SymbolLabel::setText(const QString& text) { style::setText(text_, text); }

QString SymbolLabel::text() const { return text_->text(); }

void SymbolLabel::setColor(const QColor& color) { style::setTextColor(text_, color); }

} // namespace tg
