/*
 * Builds the tinted frame and its two children once; setNotice then replaces symbol, title, colour
 * and note together. The getters read back from the children, so no second copy is kept here.
 */
#include "app/ui/widgets/NoticeBox.h"

#include "app/ui/widgets/SymbolLabel.h"
#include "app/ui/widgets/ViewStyle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tg {

NoticeBox::NoticeBox(QWidget* parent) : QFrame(parent), title_(new SymbolLabel(this)), note_(new QLabel(this)) {
    const auto ground = style::orange;
    // The style selects on this property, so the tint is not painted a second time behind the
    // child widgets.
    setProperty("notice", true);
    setStyleSheet(QStringLiteral("*[notice=\"true\"] { background: rgba(%1, %2, %3, 31); border-radius: 8px; }")
                      .arg(ground.red())
                      .arg(ground.green())
                      .arg(ground.blue()));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(2);
    // SymbolLabel sizes its icon from this font when a symbol is set, so the font must be in place
    // before the first setNotice.
    title_->textLabel()->setFont(style::headline(this));
    note_->setWordWrap(true);
    note_->setFont(style::caption(this));
    title_->setObjectName(QStringLiteral("noticeTitle"));
    note_->setObjectName(QStringLiteral("noticeNote"));
    column->addWidget(title_);
    column->addWidget(note_);
}

void NoticeBox::setNotice(const QString& symbol, const QString& title, const QColor& titleColor, const QString& note) {
    title_->setSymbol(symbol);
    title_->setText(title);
    title_->setColor(titleColor);
    style::setText(note_, note);
}

QString NoticeBox::title() const { return title_->text(); }
QString NoticeBox::symbol() const { return title_->symbol(); }
QString NoticeBox::note() const { return note_->text(); }

} // namespace tg
