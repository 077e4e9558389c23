#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QList>
#include <QString>

#include <string>
#include <utility>

class QAbstractButton;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;
class QWidget;

namespace tg::style {

// The colours the window means things by. Text in them is made readable on its
// background by `setTextColor`, so they may be used as they are in both styles.
inline const QColor orange{0xE0, 0x82, 0x0B};
inline const QColor green{0x2E, 0x9D, 0x48};
inline const QColor red{0xD0, 0x2B, 0x20};
inline const QColor blue{0x1A, 0x6F, 0xE0};
// The symbol of every warning the window shows.
inline const QString warningSymbol = QStringLiteral("exclamationmark.triangle.fill");
QColor secondary(const QWidget* widget);

// WCAG contrast ratio of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b);
// `color`, darkened on a light background or lightened on a dark one until its
// text has a contrast of at least 4.5:1 (WCAG AA) against `background`.
QColor readable(const QColor& color, const QColor& background);
// What a widget's text is drawn on: a card's base, a notice's tint or the window.
QColor background(const QWidget* widget);

// The window's style: "light", "dark" or "system" (the desktop's own palette).
// Applies it to the whole application and makes every coloured text readable again.
void applyAppearance(const QString& appearance);
// Recomputes the text colours set with `setTextColor` under `root` for the palette now in force.
void refreshColors(QWidget* root);

// The icon for a named symbol ("eye", "arrow.clockwise", …): the desktop theme's
// icon when it has one, else Qt's built-in equivalent.
QIcon symbol(const QString& name);

QFont caption(const QWidget* widget);
QFont headline(const QWidget* widget);
QFont fixedDigits(const QWidget* widget, qreal pointSize = 0);

// Labels and buttons, configured once when the page is built.
QLabel* label(const QString& text, QWidget* parent = nullptr);
QLabel* note(const QString& text, QWidget* parent = nullptr); // caption, secondary, wrapping
QWidget* divider(QWidget* parent = nullptr);
// A label as wide as the others in its column, so the fields after them line up.
QLabel* fixedLabel(const QString& text, QWidget* parent = nullptr);
QLabel* secondaryCaption(QWidget* parent = nullptr);
// A drop-down list named for the tests and for screen readers. Its width never
// follows the longest entry, so a long scoreboard label cannot widen the page.
QComboBox* comboBox(QWidget* parent, const QString& objectName, const QString& accessibleName);
// A list named by the label in front of it: the label is its buddy, and a screen reader
// says the label's text as the list's name.
QComboBox* comboBox(QWidget* parent, const QString& objectName, QLabel* label);

// Layout rows and columns; given a parent, they fill it without margins.
QHBoxLayout* row(QWidget* parent = nullptr, int spacing = 8);
QVBoxLayout* column(QWidget* parent, int spacing);

// `widget`, given the object name the tests find it by.
template <class Widget>
Widget* named(Widget* widget, const QString& name) {
    widget->setObjectName(name);
    return widget;
}

// Each word with its first letter in upper case and the rest in lower case.
QString capitalized(const QString& text);

// The engine's names and titles as Qt text.
inline QString q(const std::string& text) { return QString::fromStdString(text); }

// Updates that leave a widget alone when it already shows the value, so a
// state that changes nothing costs no relayout or repaint.
void setText(QLabel* label, const QString& text);
void setText(QAbstractButton* button, const QString& text);
void setText(QLineEdit* edit, const QString& text);
void setShown(QWidget* widget, bool shown);
void setEnabled(QWidget* widget, bool enabled);
// Remembers `color` and shows it readable on the widget's background; an invalid
// colour gives the palette's text colour back.
void setTextColor(QWidget* widget, const QColor& color);
void setStyleSheet(QWidget* widget, const QString& sheet);

using Items = QList<std::pair<QString, QString>>; // shown text, value
// Updates the entries in place (changed texts and values, rows added or removed
// at the end) and selects `current` (none when absent).
void setItems(QComboBox* combo, const Items& items, const QString& current);
// Lets assistive technology choose an entry: selecting a row of the open list
// through its accessible action chooses it as a click on it would, `activated`
// included. Qt only moves the list's selection there and waits for a click or a
// key that a screen reader's action does not send.
void acceptAccessibleChoice(QComboBox* combo);

} // namespace tg::style
