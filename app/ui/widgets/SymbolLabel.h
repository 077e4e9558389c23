#pragma once

#include <QWidget>

class QLabel;

namespace tg {

// A named symbol followed by a text, both in one colour.
class SymbolLabel : public QWidget {
public:
    explicit SymbolLabel(QWidget* parent = nullptr);

    void setSymbol(const QString& name);
    void setText(const QString& text);
    void setColor(const QColor& color);

    QString symbol() const { return symbol_; }
    QString text() const;
    QLabel* textLabel() const { return text_; }

private:
    QLabel* icon_;
    QLabel* text_;
    QString symbol_;
};

} // namespace tg
