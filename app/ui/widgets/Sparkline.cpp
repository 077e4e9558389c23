/*
 * Keeps two lists of samples, packet counts and optional signal levels, and paints them over each
 * other on one time axis. setSamples is the only way in: it stores the lists, renews the spoken
 * description and tooltip through describe, and asks for a repaint. paintEvent works from the
 * stored lists alone and scales them to the widget's current size.
 */
#include "app/ui/widgets/Sparkline.h"

#include "app/ui/widgets/ViewStyle.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tg {

namespace {

constexpr double weakest = -100, strongest = -30; // dBm at the bottom and the top

} // namespace

Sparkline::Sparkline(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("Link health"));
}

void Sparkline::setSamples(std::vector<int> packets, std::vector<std::optional<double>> rssi) {
    // Unchanged samples cause neither a repaint nor a new description for screen readers.
    if (packets == packets_ && rssi == rssi_) return;
    packets_ = std::move(packets);
    rssi_ = std::move(rssi);
    setAccessibleDescription(describe(packets_, rssi_));
    setToolTip(QStringLiteral("Last minute: ") + accessibleDescription());
    update();
}

QString Sparkline::describe(const std::vector<int>& packets, const std::vector<std::optional<double>>& rssi) {
    if (packets.empty() || std::all_of(packets.begin(), packets.end(), [](int n) { return n == 0; }))
        return QStringLiteral("nothing heard in the last minute");
    const auto [low, high] = std::minmax_element(packets.begin(), packets.end());
    QString text = QStringLiteral("%1 packets/s now, %2 to %3 over the last minute")
                       .arg(packets.back())
                       .arg(*low)
                       .arg(*high);
    // Searches back from the newest sample for the last level heard. Packets 9, 14, 12 with levels
    // -61.6, none, none give "12 packets/s now, 9 to 14 over the last minute; RSSI -62 dBm".
    for (auto it = rssi.rbegin(); it != rssi.rend(); ++it) {
        if (*it) {
            text += QStringLiteral("; RSSI %1 dBm").arg(std::lround(**it));
            break;
        }
    }
    return text;
}

QSize Sparkline::sizeHint() const { return {120, fontMetrics().height()}; }

QSize Sparkline::minimumSizeHint() const { return {60, fontMetrics().height()}; }

void Sparkline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixels put the one-pixel base line on pixel centres, so antialiasing does not smear
    // it over two rows.
    const QRectF area = QRectF(rect()).adjusted(0.5, 1.5, -0.5, -1.5);
    const QColor line = style::secondary(this);
    QColor frame = line;
    frame.setAlpha(70);
    painter.setPen(QPen(frame, 1));
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    const auto count = std::max(packets_.size(), rssi_.size());
    // The base line is already drawn, so a widget without samples is not blank. The return also
    // avoids a division by zero below.
    if (count == 0) return;
    const double step = area.width() / double(count);
    // Bars: packets per second, scaled to the busiest second of the minute.
    const int busiest = packets_.empty() ? 0 : *std::max_element(packets_.begin(), packets_.end());
    // With no packets at all there is nothing to scale by, and the division below would be by
    // zero.
    if (busiest > 0) {
        QColor bar = palette().color(QPalette::Highlight);
        bar.setAlpha(110);
        for (std::size_t i = 0; i < packets_.size(); ++i) {
            // Multiplying first keeps this in floating point; packets_[i] / busiest alone would be
            // an integer division and give 0 for all but the busiest seconds.
            const double height = area.height() * packets_[i] / busiest;
            painter.fillRect(QRectF(area.left() + i * step, area.bottom() - height, std::max(1.0, step - 0.5), height),
                             bar);
        }
    }
    // The RSSI line, broken where a second went unheard.
    QPainterPath path;
    bool drawing = false;
    for (std::size_t i = 0; i < rssi_.size(); ++i) {
        if (!rssi_[i]) {
            drawing = false;
            continue;
        }
        // -65 dBm gives 35 / 70 = 0.5, half the height. Levels outside the range are held at the
        // edge.
        const double level = std::clamp((*rssi_[i] - weakest) / (strongest - weakest), 0.0, 1.0);
        // The extra half step centres the point over the bar of the same index.
        const QPointF point(area.left() + (i + 0.5) * step, area.bottom() - level * area.height());
        if (drawing) path.lineTo(point);
        else path.moveTo(point);
        drawing = true;
    }
    painter.setPen(QPen(style::readable(style::green, style::background(this)), 1.5));
    painter.drawPath(path);
}

} // namespace tg
