#pragma once

#include <QFrame>

class QLabel;

namespace tg {

class SymbolLabel;

// A full-width box on a pale orange ground: a titled notice with a note below.
class NoticeBox : public QFrame {
public:
    explicit NoticeBox(QWidget* parent = nullptr);

    void setNotice(const QString& symbol, const QString& title, const QColor& titleColor, const QString& note);

    QString title() const;
    QString symbol() const;
    QString note() const;

private:
    SymbolLabel* title_;
    QLabel* note_;
};

} // namespace tg
