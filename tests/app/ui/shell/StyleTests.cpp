// The window's Light and Dark styles, measured on rendered pixels, and the style
// kept in the settings.

#include "app/ui/model/CompanionModel.h"
#include "app/ui/panels/CompanionView.h"
#include "app/ui/shell/ApplicationShell.h"
#include "app/ui/shell/MainWindow.h"
#include "app/ui/widgets/SegmentedPicker.h"
#include "app/ui/widgets/ViewStyle.h"

#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/QtPrinting.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>

#include <gtest/gtest.h>

#include <map>

using nlohmann::json;

namespace {

// Renders the whole window over a fake service and checks its colours from the pixels, then checks
// how the chosen style travels. The contrast test feeds one rich state to the model, switches the
// style, grabs the window once per style and cuts each text widget out of that picture for
// measure(). The settings test follows the style from a received message to the model, the
// application palette and the picker, then from the picker back to the service. The palette
// belongs to QApplication rather than to the shell, so both tests read it there.
std::unique_ptr<FakeDialogs> noDialogs() { return std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()); }

struct Contrast {
    double ratio = 0;
    QColor text, ground;
};

// The text of a rendered widget against its background: the background is the
// colour most of its pixels have, the text the pixel that differs from it most.
Contrast measure(const QImage& image) {
    // Alpha is forced to opaque before counting, so pixels that differ only in alpha count as one
    // colour.
    std::map<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    QRgb ground = 0;
    // Starting below zero lets the first colour win; after that only a strictly larger count
    // replaces it, so a tie goes to the lower colour value, the map's order.
    int most = -1;
    for (const auto& [color, count] : counts)
        if (count > most) {
            most = count;
            ground = color;
        }
    // A ratio of 1 is a colour against itself. A picture of a single colour never beats it, so it
    // comes back as 1 with an invalid text colour and fails the 4.5 limit.
    Contrast best{1, QColor(), QColor(ground)};
    // Counts no longer matter here: with 900 white, 80 black and 20 grey pixels, white is the
    // ground and black the text, since the grey of smoothed edges contrasts less.
    for (const auto& [color, count] : counts) {
        const double ratio = tg::style::contrast(QColor(color), QColor(ground));
        if (ratio > best.ratio) best = {ratio, QColor(color), QColor(ground)};
    }
    return best;
}

// A state with everything that carries a colour on screen: the alert, stale and
// fresh cards with team roles, the on-air values of a delay, writing on.
json colourfulState() {
    // The same key is the candidate's id and the selection, so the state selects a scoreboard that
    // its own list contains.
    const std::string key = "15|1234|00:11:22:33:44:55:66:77";
    return {{"mode", "live"},
            {"running", true},
            {"receiver_ready", true},
            {"packets", 1200},
            {"selected", key},
            {"candidates", json::array({{{"id", key},
                                         {"source", "00:11:22:33:44:55:66:77"},
                                         {"pan", 0x1234},
                                         {"channel", 15},
                                         {"packets", 1200},
                                         {"rssi", -60}}})},
            {"writing", true},
            {"home_team", "dark"},
            {"team_roles", {{"dark_score", "HOME"}, {"light_score", "AWAY"}}},
            {"values", {{"clock", "4:27 [STALE]"}, {"shotclock", "23"}, {"light_score", "3"}, {"dark_score", "5"}, {"period", "2"}}},
            {"on_air", {{"clock", "4:28"}, {"shotclock", "25"}, {"light_score", "3"}, {"dark_score", "4"}, {"period", "2"}}},
            {"freshness", {{"clock", "stale"}, {"shotclock", "live"}, {"light_score", "live"}, {"dark_score", "live"}, {"period", "live"}}},
            {"error", "Writing stopped: Cannot replace /home/op/Documents/clock.txt: Read-only file system"}};
}

} // namespace

TEST(WindowStyle, TextKeepsAContrastOfAtLeast4Point5InBothStyles) {
    tg::ApplicationShell shell(std::make_shared<FakeService>(), noDialogs());
    auto& window = shell.window();
    auto& model = shell.model();
    // Child widgets report isVisible() only once their window is shown, and the label filter and
    // assertions below rely on that.
    shell.show();
    window.resize(tg::MainWindow::defaultWindowSize);
    model.setVideoSyncDelayMS(200);
    model.receive(colourfulState());
    QStringList measured;
    for (const char* style : {"light", "dark"}) {
        model.setAppearance(QString::fromLatin1(style));
        // Lets pending style, layout and paint events run, so the grab does not catch the previous
        // style.
        QCoreApplication::processEvents();
        // Lightness runs from 0 to 255, so 128 splits dark window backgrounds from light ones.
        const bool dark = QApplication::palette().color(QPalette::Window).lightness() < 128;
        EXPECT_EQ(dark, std::string(style) == "dark");
        // Grabbing the window rather than each label keeps the card behind a label in the picture.
        const QImage picture = window.grab().toImage();
        // Every text of the cards, the alert strip and the writing indicator.
        QList<QWidget*> texts;
        for (auto* card : window.findChildren<QWidget*>()) {
            if (!card->objectName().startsWith(QStringLiteral("card_"))) continue;
            for (auto* label : card->findChildren<QLabel*>())
                if (label->isVisible() && !label->text().isEmpty()) texts << label;
        }
        // Guards against passing with too little to measure: five fields with four labels each.
        ASSERT_GE(texts.size(), 5 * 4) << "title, value, on-air value and status of each card";
        // A name that is not found adds a null pointer, which the first assertion of the measuring
        // loop reports.
        for (const char* name : {"alertTitle", "alertDetail", "writeButton", "writeCaption", "candidateStatus"})
            texts << window.findChild<QWidget*>(QLatin1String(name));
        auto* badge = window.findChild<QWidget*>(QStringLiteral("statusBadge"));
        ASSERT_NE(badge, nullptr);
        // These labels are not filtered by visibility, so a hidden one with text fails the
        // assertion below.
        for (auto* label : badge->findChildren<QLabel*>())
            if (!label->text().isEmpty()) texts << label;
        for (auto* widget : texts) {
            ASSERT_NE(widget, nullptr);
            ASSERT_TRUE(widget->isVisible()) << widget->objectName().toStdString();
            const QRect place(widget->mapTo(&window, QPoint(0, 0)), widget->size());
            const auto found = measure(picture.copy(place));
            const auto* label = qobject_cast<QLabel*>(widget);
            const auto* button = qobject_cast<QAbstractButton*>(widget);
            const auto what = QStringLiteral("%1 %2 \"%3\"")
                                  .arg(QLatin1String(style), widget->parentWidget()->objectName() + QLatin1Char('/') +
                                                               widget->objectName(),
                                       label ? label->text() : button ? button->text() : QString());
            // An expectation rather than an assertion, so one run reports each text that is too
            // faint.
            EXPECT_GE(found.ratio, 4.5) << what.toStdString() << ": " << found.text.name().toStdString() << " on "
                                        << found.ground.name().toStdString();
            measured << QStringLiteral("%1 %2").arg(what).arg(found.ratio, 0, 'f', 1);
        }
    }
    RecordProperty("measured", measured.join(QStringLiteral("; ")).toStdString());
}

TEST(WindowStyle, TheStyleIsChosenInTheSettingsAndKept) {
    auto service = std::make_shared<FakeService>();
    tg::ApplicationShell shell(service, noDialogs());
    auto& model = shell.model();
    EXPECT_EQ(model.appearance(), QStringLiteral("system"));
    model.receive({{"settings", {{"appearance", "dark"}}}});
    EXPECT_EQ(model.appearance(), QStringLiteral("dark"));
    // Read straight after receive() with no events processed between, so the style has to be
    // applied within that call.
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    auto* picker = shell.window().findChild<tg::SegmentedPicker*>(QStringLiteral("appearancePicker"));
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->current(), QStringLiteral("dark"));
    picker->pick(QStringLiteral("light"));
    EXPECT_EQ(service->sent.back(), (json{{"action", "appearance"}, {"appearance", "light"}}));
    // No state is fed back after the pick, so the palette has to follow the picker without waiting
    // for one.
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);

    // An unknown style in the file is the desktop's.
    model.receive({{"settings", {{"appearance", "sepia"}}}});
    EXPECT_EQ(model.appearance(), QStringLiteral("system"));
}
