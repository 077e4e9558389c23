#pragma once

#include <QFrame>

class QLabel;

namespace tg {

// One published field: its title, team role, current value, freshness dot and status.
class FieldCard : public QFrame {
public:
    FieldCard(const QString& fieldID, const QString& title, QWidget* parent = nullptr);

    // `role` empty hides the role badge; an empty `value` shows a dash.
    void update(const QString& role, const QString& value, bool live, const QString& status);

    // What the text files and OBS hold now, beside the live value; shown while
    // a video-sync delay holds the outputs back.
    void setOnAir(const QString& value, bool shown);

    QString value() const;
    QString onAir() const;
    QString role() const;
    QString status() const;
    bool live() const { return live_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The card's accessible name: its title, value and on-air value as one sentence.
    void describe();
    // Shrinks the value's font when a long text ("4:27 [STALE]") would not fit the card.
    void fitValue();

    QString title_;
    QString onAirValue_;
    QLabel* role_;
    QLabel* value_;
    QLabel* dot_;
    QLabel* status_;
    QLabel* onAir_;
    bool live_ = false;
    bool dotSet_ = false;
    QFont valueFont_;
};

} // namespace tg
