// layout-probe: the window over a scripted service, put through the tallest
// on-air states at an operator's screen size with whatever font fontconfig
// gives it. It checks that every on-air essential is visible without scrolling,
// that no value is cut off or smaller than the desktop's font, and that nothing
// on air moves when a notice comes or goes. One line per fault; exit status 1
// when there is any. With --shots, each tall state is also saved as a PNG.
//   layout-probe --family "Noto Sans" --point 10 [--width 1270 --height 640]
//                [--appearance light|dark] [--shots DIR]
//   layout-probe --pools [...] checks a venue of four outputs instead: every
//                output's summary and the open output's on-air essentials in view.
//   layout-probe --sheet OUT.png PICTURE... puts pictures side by side, three to a
//                row, each under the name of its folder (the contact sheet).

#include "app/ui/model/CompanionModel.h"
#include "app/ui/shell/ApplicationShell.h"
#include "app/ui/shell/MainWindow.h"
#include "app/ui/widgets/FieldCard.h"

#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/FourPools.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>

using nlohmann::json;

namespace {

// Everything below reports through this one counter. The checks carry on after most faults, so one
// run lists what is wrong across the states. The main function feeds scripted states to a single
// window, lets the layout settle and measures the widgets by object name, then turns the count
// into the exit status. The contact sheet never touches it.
int faults = 0;

// Returns nothing, which lets checkState leave early with `return fault(...)`.
void fault(const QString& text) {
    ++faults;
    std::printf("FAIL %s\n", qPrintable(text));
}

// Size first, then position: a 300 by 28 rectangle at (12, 40) reads "300x28+12+40", and one at x
// = -5 reads "+-5".
QString describe(const QRect& r) { return QString::asprintf("%dx%d+%d+%d", r.width(), r.height(), r.x(), r.y()); }

// These ids do double duty: they are the keys inside "values", "on_air" and "freshness", and with
// "card_" in front they are the object names of the cards. Changing one here changes which widget
// is looked up.
const char* const fields[] = {"shotclock", "clock", "light_score", "dark_score", "period"};
// Must stay equal to the id of the first entry in candidates(), because the states name their
// selected candidate by this string.
const std::string key = "15|1234|00:11:22:33:44:55:66:77";

// The third entry has no "rssi", so a candidate without a signal reading is laid out as well.
json candidates() {
    return json::array({{{"id", key}, {"source", "00:11:22:33:44:55:66:77"}, {"pan", 0x1234}, {"channel", 15},
                         {"packets", 4000}, {"rssi", -62}},
                        {{"id", "20|00ab|88"}, {"source", "88:99:aa:bb:cc:dd:ee:ff"}, {"pan", 0xab}, {"channel", 20},
                         {"packets", 9}, {"rssi", -80}},
                        {{"id", "25|0f0f|99"}, {"source", "99:aa:bb:cc:dd:ee:ff:00"}, {"pan", 0xf0f}, {"channel", 25},
                         {"packets", 1}}});
}

// The first label starts with the "receiver_name" that liveBluetooth() reports, so the connected
// receiver is one of those listed.
json bluetoothReceivers() {
    return json::array({{{"id", "a1b2c3d4e5f6"}, {"label", "Kestrin-QuorvaneLive · a1b2c3d4e5f6"}},
                        {{"id", "0a0b0c0d0e0f"}, {"label", "Kestrin-Pool2 · 0a0b0c0d0e0f"}},
                        {{"id", "112233445566"}, {"label", "Kestrin-Spare · 112233445566"}}});
}

// Long enough to put the alert under pressure at the probe's window width; noticesOver() also
// sends a short alert, to show that the length of the text moves nothing.
const std::string longError = "Writing stopped: Cannot replace /home/operator/Documents/Broadcast/Water polo "
                              "finals/Overlays/clock.txt: Read-only file system";

// Live over Bluetooth with three receivers listed: the receiver side at its tallest.
json liveBluetooth() {
    // Holds no "selected", "candidates", "values" or "error" key. The callers add those, and
    // essentialsFor() depends on "error" being absent when there is no alert.
    return {{"mode", "live"},
            {"running", true},
            {"receiver_ready", true},
            {"packets", 123456},
            {"receiver_name", "Kestrin-QuorvaneLive"},
            {"last_radio_packet_age", 2.0},
            {"radio", "Channel 15 · -48 dBm"},
            {"bluetooth_receivers", bluetoothReceivers()},
            {"bluetooth_status", "Connected to Kestrin-QuorvaneLive. Listening on channel 15."},
            {"home_team", "dark"},
            {"team_roles", {{"dark_score", "HOME"}, {"light_score", "AWAY"}}},
            {"capture", "/home/operator/Documents/Kestrin Captures/Kestrin-1765000000.pcap"}};
}

// Selected, writing with a video-sync delay: each card shows its live and its on-air value.
json writingWithDelay(json state) {
    // The state is taken by value, so the caller's copy is untouched. The update replaces whole
    // top-level keys and does not merge nested objects. The live and on-air values differ on
    // purpose for the clock (17:42 against 17:43), the shot clock and the dark score (11 against
    // 10), while the light score and the period agree.
    state.update(json{{"selected", key},
                      {"candidates", candidates()},
                      {"writing", true},
                      {"values",
                       {{"clock", "17:42 [STALE]"}, {"shotclock", "[STALE]"}, {"light_score", "12"},
                        {"dark_score", "11"}, {"period", "OT2"}}},
                      {"on_air",
                       {{"clock", "17:43 [STALE]"}, {"shotclock", "24"}, {"light_score", "12"}, {"dark_score", "10"},
                        {"period", "OT2"}}},
                      {"freshness",
                       {{"clock", "stale"}, {"shotclock", "stale"}, {"light_score", "live"}, {"dark_score", "live"},
                        {"period", "live"}}},
                      // A long game's log: every period and two overtimes.
                      {"events", four_pools::events({"End of Q4 · 10–10", "Start of OT1", "End of OT1 · 10–10",
                                                     "Start of OT2", "Goal Light 10–11 OT2 2:31",
                                                     "Goal Dark 11–11 OT2 1:02", "Score corrected Dark 11→10 · 10–11 OT2 0:58"})},
                      {"period_scores", "Q1 3–2, Q2 2–3, Q3 2–2, Q4 3–3, OT1 0–0, OT2 0–1"}});
    return state;
}

// The name is a borrowed pointer, so its characters must outlive the Case. String literals do;
// checkPools() has to keep a buffer alive for it.
struct Case {
    const char* name;
    QString tab, transport;
    json state;
};

// The order matters: the main function takes the last entry as the replay base for its movement
// check, and the numbers in the picture file names follow this order.
std::vector<Case> tallestStates() {
    auto noneDecoded = liveBluetooth();
    // No candidate list and no selection are added here, so this state has an alert and three
    // receivers but nothing to choose from.
    noneDecoded.update(json{{"selection_required", true}, {"error", longError}});
    auto writing = writingWithDelay(liveBluetooth());
    writing["error"] = longError;
    auto lost = writingWithDelay(liveBluetooth());
    // Applied after writingWithDelay(), so "writing" ends up false while the live and on-air
    // values it set stay in the state.
    lost.update(json{{"running", false}, {"writing", false}, {"radio", "Receiver disconnected"},
                     {"error", "Bluetooth receiver disconnected. Capture preserved."}});
    // Long in every direction: a deep path, and a position one short of a duration of 36000. It
    // carries no "values", so the cards are also measured with no readings supplied.
    json replaying{{"mode", "replay"},
                   {"running", true},
                   {"replay_path", "/home/operator/Documents/Kestrin Captures/Water polo finals/Kestrin-1765000000.pcap"},
                   {"replay_duration", 36000.0},
                   {"replay_position", 35999.0},
                   {"packets", 9},
                   {"selected", key},
                   {"candidates", candidates()},
                   {"output_warning", true},
                   {"error", "Capture is not a PCAP file."}};
    return {
        {"live over Bluetooth, three receivers, nothing selected, an alert", "receiver", "bluetooth", noneDecoded},
        {"live over Bluetooth, writing with a delay, an alert", "receiver", "bluetooth", writing},
        {"Bluetooth receiver lost while writing with a delay", "receiver", "bluetooth", lost},
        {"replaying a capture, output warning, an alert", "replay", "usb", replaying},
    };
}

// The notices that come and go over one on-air state; nothing on air may move.
std::vector<std::pair<const char*, json>> noticesOver(const json& base) {
    // Each variant starts again from a copy of the base, so notices do not pile up from one entry
    // to the next. The lambda holds the base by reference and is used only within this call.
    auto with = [&base](json changes) {
        auto state = base;
        // A null in the changes is stored as a null value; it does not remove the key. "nothing
        // selected" therefore sends an explicit null for "selected".
        state.update(changes);
        return state;
    };
    // The first entry must be the plain base, since the caller measures every later entry against
    // it. Repeating the base at the end catches a layout that does not return to where it began.
    // Over the live base, the entry with on-air values changes nothing, because that base already
    // went through writingWithDelay(); over the replay base it adds them.
    return {
        {"the base state", base},
        {"output off", with({{"output_warning", true}})},
        {"selection required", with({{"selection_required", true}})},
        {"an alert", with({{"error", longError}})},
        {"a short alert", with({{"error", "Capture is not a PCAP file."}})},
        {"writing", with({{"writing", true}})},
        {"writing with the on-air values", writingWithDelay(base)},
        {"receiver lost", with({{"running", false}, {"radio", "Receiver disconnected"}})},
        {"nothing decoded yet", with({{"candidates", json::array()}, {"selected", nullptr}, {"packets", 0}})},
        {"nothing selected", with({{"selected", nullptr}})},
        {"the base state again", base},
    };
}

QStringList essentialsFor(const Case& c) {
    // These are Qt object names, so renaming a widget in the window makes checkState() report it
    // as missing.
    QStringList names{"statusBadge", "inputPicker", "radioStatus", "candidatePicker", "homeTeamPicker", "writeButton"};
    // The presence of the key decides, not its content: an "error" holding an empty string would
    // still call for the alert strip.
    if (c.state.contains("error")) names << "alertStrip";
    // Any tab other than "replay" is held to the receiver's controls.
    names << (c.tab == QStringLiteral("replay") ? QStringList{"openCaptureButton", "playButton", "replaySlider"}
                                                 : QStringList{"connectButton", "bluetoothPicker"});
    for (const char* id : fields) names << QStringLiteral("card_") + QLatin1String(id);
    return names;
}

// A label whose text does not fit its box, on one line or wrapped.
bool cutOff(const QLabel* label) {
    // isHidden() is true for a label hidden in its own right, not for one that merely sits in a
    // parent that is not shown, so such a label is still measured.
    if (label->isHidden() || label->text().isEmpty()) return false;
    const QFontMetrics metrics(label->font());
    const auto inner = label->contentsRect();
    // Wrapped text is judged by the height it needs at its present width. One pixel is allowed for
    // rounding: text needing 40 px passes in 39 and fails in 38.
    if (label->wordWrap()) return label->heightForWidth(label->width()) > label->height() + 1;
    // Unwrapped text must fit both ways, its full advance in the width and one line of the font in
    // the height, with the same one pixel of slack.
    return metrics.horizontalAdvance(label->text()) > inner.width() + 1 || metrics.height() > inner.height() + 1;
}

// Only reads the window. The caller must already have sent the state and called settle(), or the
// geometry measured belongs to the state before. The last argument is the point size that the main
// function gave the application font.
void checkState(tg::MainWindow& window, const Case& c, double platformPoints) {
    const QString name = QString::fromLatin1(c.name);
    auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("onAirScroll"));
    if (!scroll) return fault(QStringLiteral("no on-air pane"));
    // In the viewport's own coordinates, which is why widgets are mapped to the viewport before
    // they are compared with it.
    const QRect visible(QPoint(0, 0), scroll->viewport()->size());
    for (const auto& id : essentialsFor(c)) {
        auto* widget = window.findChild<QWidget*>(id);
        if (!widget) {
            fault(name + QStringLiteral(": no ") + id);
            continue;
        }
        // There is no `continue` here: a widget that is not shown still has its geometry checked,
        // so one widget can give several faults.
        if (!widget->isVisible()) fault(name + QStringLiteral(": ") + id + QStringLiteral(" is not shown"));
        // Mapped to the window so that widgets at different depths can be compared; the whole
        // rectangle has to lie inside, not just its corner.
        const QRect inWindow(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        if (!window.rect().contains(inWindow))
            fault(name + QStringLiteral(": ") + id + QStringLiteral(" at ") + describe(inWindow) +
                  QStringLiteral(" outside the window ") + describe(window.rect()));
        // Being inside the window is not enough for a widget in the scroll area, since mapping
        // takes no account of clipping. In a viewport 400 px high, a widget at y = 380 and 30 px
        // high ends at 410 and is cut, though the window may well reach further down.
        if (scroll->isAncestorOf(widget)) {
            const QRect place(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
            if (!visible.contains(place))
                fault(name + QStringLiteral(": ") + id + QStringLiteral(" at ") + describe(place) +
                      QStringLiteral(" outside the visible ") + describe(visible));
        }
    }
    // A scrolled pane would shift every position measured against the viewport, and it would mean
    // that something had moved the page.
    if (scroll->verticalScrollBar()->value() != 0) fault(name + QStringLiteral(": the on-air pane is scrolled"));
    // Catches a page that needs scrolling even when each essential happens to be in view.
    if (scroll->widget()->height() > scroll->viewport()->height())
        fault(name + QStringLiteral(": the on-air pane needs %1 px, has %2")
                         .arg(scroll->widget()->height())
                         .arg(scroll->viewport()->height()));
    if (scroll->widget()->width() > scroll->viewport()->width())
        fault(name + QStringLiteral(": the on-air page is wider than its pane"));
    // Compares the least width the layout asks for with the width it has, which shows a squeeze
    // even where no single widget crosses the window's edge.
    if (window.centralWidget()->minimumSizeHint().width() > window.width())
        fault(name + QStringLiteral(": the page needs %1 px of width").arg(window.centralWidget()->minimumSizeHint().width()));

    // Every on-air text whole, and none smaller than the desktop's font.
    for (const char* id : fields) {
        auto* card = window.findChild<tg::FieldCard*>(QStringLiteral("card_") + QLatin1String(id));
        // A card that is missing altogether was already reported by the loop over the essentials.
        if (!card) continue;
        for (auto* label : card->findChildren<QLabel*>()) {
            if (label->isHidden()) continue;
            if (cutOff(label))
                fault(name + QStringLiteral(": card %1 cuts off \"%2\" (%3 px of text in %4)")
                                 .arg(QLatin1String(id), label->text())
                                 .arg(QFontMetrics(label->font()).horizontalAdvance(label->text()))
                                 .arg(describe(label->contentsRect())));
            // The 0.01 absorbs rounding in fractional point sizes. A font set in pixels reports a
            // point size of -1 in Qt, so it counts as too small here whatever its real size.
            if (label->font().pointSizeF() + 0.01 < platformPoints)
                fault(name + QStringLiteral(": card %1 shows \"%2\" at %3 pt, below the desktop's %4 pt")
                                 .arg(QLatin1String(id), label->text())
                                 .arg(label->font().pointSizeF())
                                 .arg(platformPoints));
        }
    }
    // The alert's two labels are skipped while they are not visible, so a state without an alert
    // raises no fault over them.
    for (const char* id : {"writeButton", "statusBadge", "alertTitle", "alertDetail"}) {
        auto* widget = window.findChild<QWidget*>(QLatin1String(id));
        if (widget && widget->isVisible() && widget->font().pointSizeF() + 0.01 < platformPoints)
            fault(name + QStringLiteral(": %1 below the desktop's font size").arg(QLatin1String(id)));
    }
    auto* write = window.findChild<QAbstractButton*>(QStringLiteral("writeButton"));
    if (write && QFontMetrics(write->font()).horizontalAdvance(write->text()) > write->contentsRect().width())
        fault(name + QStringLiteral(": Start/Stop Writing is cut off"));
}

// Four outputs: every tile whole and in the window, and the open output's essentials as always.
void checkPools(tg::MainWindow& window, const QString& name, double platformPoints) {
    // Tiles are numbered from 1 in their object names, outputTile1 to outputTile4.
    for (int n = 1; n <= 4; ++n) {
        auto* tile = window.findChild<QWidget*>(QStringLiteral("outputTile%1").arg(n));
        if (!tile || !tile->isVisible()) {
            fault(name + QStringLiteral(": output %1 has no summary on show").arg(n));
            continue;
        }
        const QRect inWindow(tile->mapTo(&window, QPoint(0, 0)), tile->size());
        if (!window.rect().contains(inWindow))
            fault(name + QStringLiteral(": output %1 at %2 outside the window").arg(n).arg(describe(inWindow)));
        for (const char* id : {"outputName", "outputWriting", "outputValues", "outputSource", "outputHealth", "outputHeard"}) {
            // Searched within the tile, because the same label names occur in each of the four.
            auto* label = tile->findChild<QLabel*>(QLatin1String(id));
            if (label && cutOff(label))
                fault(name + QStringLiteral(": output %1 cuts off \"%2\"").arg(n).arg(label->text()));
            // cutOff() passes over empty labels; this also catches a visible label without text
            // that has been pressed below one line of its font.
            if (label && label->isVisible() && label->height() < QFontMetrics(label->font()).height())
                fault(name + QStringLiteral(": output %1's %2 is squeezed").arg(n).arg(QLatin1String(id)));
        }
        auto* link = tile->findChild<QWidget*>(QStringLiteral("outputLink"));
        if (link && link->width() < 40) fault(name + QStringLiteral(": output %1's link sparkline is %2 px wide").arg(n).arg(link->width()));
    }
    // Kept in a local because the Case stores only the pointer. checkState() reads the bytes as
    // Latin-1, which agrees with UTF-8 only for ASCII names such as "four pools, pool-a open".
    const QByteArray title = name.toUtf8();
    // The state is not sent to the window here, as the main function has done that already. It
    // only tells essentialsFor() whether an alert strip is to be expected.
    checkState(window, Case{title.constData(), QStringLiteral("receiver"), QStringLiteral("bluetooth"), four_pools::state()},
               platformPoints);
}

// Lets every layout request and the relayouts they cause run.
void settle() {
    // One pass can post new layout events while it handles the old ones, hence more than one.
    // Measuring without this call would read stale geometry.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Where the on-air controls are, in window coordinates.
std::map<QString, QRect> places(tg::MainWindow& window) {
    std::map<QString, QRect> result;
    // "alertArea" is measured whether or not an alert is on show, so the space for alerts must
    // keep its place and size when they come and go.
    QStringList names{"writeButton", "inputPicker", "candidatePicker", "homeTeamPicker", "alertArea"};
    for (const char* id : fields) names << QStringLiteral("card_") + QLatin1String(id);
    // A widget that is not found leaves no entry, which the caller reports as having moved to
    // "nowhere" if it was there at first.
    for (const auto& id : names)
        if (auto* widget = window.findChild<QWidget*>(id))
            result[id] = QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size());
    return result;
}

// Three pictures to a row, each scaled to one logical width and titled with the
// name of the folder it is in.
int contactSheet(const QString& out, const QStringList& pictures) {
    constexpr int tileWidth = 560, columns = 3, titleHeight = 26, gap = 12;
    QList<QImage> images;
    int tileHeight = 0;
    for (const auto& path : pictures) {
        QImage image(path);
        // One unreadable picture ends the run before anything is written.
        if (image.isNull()) {
            std::fprintf(stderr, "layout-probe: cannot read %s\n", qPrintable(path));
            return 1;
        }
        images << image.scaledToWidth(tileWidth, Qt::SmoothTransformation);
        // The tallest scaled picture sets the row height for the whole sheet, so pictures of
        // different shapes cannot overlap.
        tileHeight = std::max(tileHeight, images.last().height());
    }
    // Rounds up: 7 pictures give (7 + 2) / 3 = 3 rows, and 6 give 2.
    const int rows = (int(images.size()) + columns - 1) / columns;
    // A gap comes before the first tile and after each one: 12 + 3 × 572 = 1728 px wide. With
    // tiles 400 px high, two rows make 12 + 2 × 438 = 888 px.
    QImage sheet(gap + columns * (tileWidth + gap), gap + rows * (titleHeight + tileHeight + gap), QImage::Format_RGB32);
    sheet.fill(QColor(0x80, 0x80, 0x80));
    QPainter painter(&sheet);
    auto font = QApplication::font();
    font.setPixelSize(16);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    for (int i = 0; i < images.size(); ++i) {
        // Fills row by row: picture 4, counting from 0, falls in column 1 of row 1, so x = 12 +
        // 572 = 584.
        const int x = gap + (i % columns) * (tileWidth + gap), y = gap + (i / columns) * (titleHeight + tileHeight + gap);
        painter.drawText(QRect(x, y, tileWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         QFileInfo(pictures[i]).dir().dirName());
        painter.drawImage(x, y + titleHeight, images[i]);
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    return sheet.save(out) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this must come first. A
    // value already in the environment wins, which allows a run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({QStringLiteral("family"), QStringLiteral("The font family fontconfig must give."),
                       QStringLiteral("name")});
    options.addOption({QStringLiteral("point"), QStringLiteral("The desktop's font size."), QStringLiteral("points"),
                       QStringLiteral("10")});
    options.addOption({QStringLiteral("width"), QStringLiteral("Window width."), QStringLiteral("px"),
                       QStringLiteral("1270")});
    options.addOption({QStringLiteral("height"), QStringLiteral("Window height."), QStringLiteral("px"),
                       QStringLiteral("640")});
    // Not "--style": QApplication takes that one for itself.
    options.addOption({QStringLiteral("appearance"), QStringLiteral("light, dark or system."), QStringLiteral("appearance"),
                       QStringLiteral("system")});
    options.addOption({QStringLiteral("shots"), QStringLiteral("Folder for PNG pictures of the states."),
                       QStringLiteral("folder")});
    options.addOption({QStringLiteral("pools"), QStringLiteral("Check a venue of four outputs.")});
    options.addOption({QStringLiteral("sheet"), QStringLiteral("Only put the given pictures on one contact sheet."),
                       QStringLiteral("png")});
    options.process(app);
    // Handled before the font check and before any window is built, since joining pictures needs
    // neither.
    if (options.isSet(QStringLiteral("sheet")))
        return contactSheet(options.value(QStringLiteral("sheet")), options.positionalArguments());

    const double points = options.value(QStringLiteral("point")).toDouble();
    auto font = QApplication::font();
    font.setPointSizeF(points);
    // Set before the shell is built, so its widgets start out with this size.
    QApplication::setFont(font);
    const auto family = options.value(QStringLiteral("family"));
    // QFontInfo tells which family was really matched, where QFont would only repeat the request.
    // The --family option does not choose the font; it only states which one is expected.
    const auto given = QFontInfo(QApplication::font()).family();
    if (!family.isEmpty() && given != family) {
        fault(QStringLiteral("fontconfig gives \"%1\", not \"%2\"").arg(given, family));
        // Stops here, because measurements in another font would say nothing about the one asked
        // for.
        return 1;
    }

    auto log = std::make_shared<FakeDialogs::Log>();
    tg::ApplicationShell shell(std::make_shared<FakeService>(), std::make_unique<FakeDialogs>(log));
    auto& window = shell.window();
    auto& model = shell.model();
    model.setAppearance(options.value(QStringLiteral("appearance")));
    shell.show();
    const QSize size(options.value(QStringLiteral("width")).toInt(), options.value(QStringLiteral("height")).toInt());
    window.resize(size);
    // A window does not shrink below its minimum size. The run goes on after this fault, and the
    // later checks use the size the window really has.
    if (window.size() != size) fault(QStringLiteral("the window will not take %1x%2").arg(size.width()).arg(size.height()));
    model.overlay().setEnabled(true);
    model.obs().setEnabled(true);
    model.setVideoSyncDelayMS(167);

    const auto shots = options.value(QStringLiteral("shots"));
    int shot = 0;
    if (options.isSet(QStringLiteral("pools"))) {
        model.setSourceTab(QStringLiteral("receiver"));
        model.setTransport(QStringLiteral("bluetooth"));
        // Sent once; the loop below only changes which output is open.
        model.receive(four_pools::state());
        // Pool C open: writing, stale, with Pool B's alert on show.
        for (const char* id : {"pool-a", "pool-c"}) {
            // Opening another output changes the layout, so settle() has to run before the check
            // and the picture.
            model.openOutput(QLatin1String(id));
            settle();
            checkPools(window, QStringLiteral("four pools, %1 open").arg(QLatin1String(id)), points);
            if (!shots.isEmpty())
                window.grab().save(QDir(shots).filePath(QStringLiteral("pools-%1.png").arg(QLatin1String(id))));
        }
        std::printf("%s: %d fault(s)\n", qPrintable(given), faults);
        // The count is reduced to 0 or 1, as a process status keeps only the low eight bits and
        // 256 faults would read as success.
        return faults == 0 ? 0 : 1;
    }
    for (const auto& c : tallestStates()) {
        // The same window takes the states one after another, so each is also laid out after
        // whatever the previous one left behind.
        model.setSourceTab(c.tab);
        model.setTransport(c.transport);
        model.receive(c.state);
        settle();
        checkState(window, c, points);
        // Counts up before use, so the first picture is state-1.png.
        if (!shots.isEmpty())
            window.grab().save(QDir(shots).filePath(QStringLiteral("state-%1.png").arg(++shot)));
    }

    // Nothing on air moves while notices come and go.
    for (const auto& [tab, transport, base] :
         {std::tuple{"receiver", "bluetooth", writingWithDelay(liveBluetooth())},
          std::tuple{"replay", "usb", tallestStates().back().state}}) {
        model.setSourceTab(QString::fromLatin1(tab));
        model.setTransport(QString::fromLatin1(transport));
        // Fresh for each base: live and replay show different controls, and their positions are
        // not compared with each other.
        std::map<QString, QRect> first;
        for (const auto& [what, state] : noticesOver(base)) {
            model.receive(state);
            settle();
            const auto now = places(window);
            // The first notice is the plain base, so its geometry becomes the reference and there
            // is nothing yet to compare.
            if (first.empty()) {
                first = now;
                continue;
            }
            // Goes through the reference, so a widget that was missing from the base state is not
            // checked here.
            for (const auto& [id, place] : first) {
                const auto it = now.find(id);
                // Whole rectangles are compared without slack: a button that stays put but grows
                // from 28 to 30 px counts as moved.
                if (it == now.end() || it->second != place)
                    fault(QStringLiteral("%1 over %2: %3 moved from %4 to %5")
                              .arg(QLatin1String(what), QLatin1String(tab), id, describe(place),
                                   it == now.end() ? QStringLiteral("nowhere") : describe(it->second)));
            }
        }
    }
    std::printf("%s: %d fault(s)\n", qPrintable(given), faults);
    return faults == 0 ? 0 : 1;
}
