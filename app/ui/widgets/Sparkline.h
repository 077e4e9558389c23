#pragma once

#include <QWidget>

#include <optional>
#include <vector>

namespace tg {

// A scoreboard's link over the last minute, one sample a second: packets per
// second as bars, the RSSI as a line over them (-100 dBm at the bottom, -30 at
// the top). A second with nothing heard leaves a gap in the line.
class Sparkline : public QWidget {
public:
    explicit Sparkline(QWidget* parent = nullptr);

    void setSamples(std::vector<int> packets, std::vector<std::optional<double>> rssi);
    // "12 packets/s, -62 dBm now; 9 to 14 packets/s over the last minute", or that nothing was heard.
    static QString describe(const std::vector<int>& packets, const std::vector<std::optional<double>>& rssi);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<int> packets_;
    std::vector<std::optional<double>> rssi_;
};

} // namespace tg
