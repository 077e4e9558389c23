// Renders the README's picture of the browser overlay: the service replays a
// capture with the overlay on (on the manual queue, so the picture is the same every
// time), headless Chromium opens /overlay over a generated pool picture, and the
// result is saved as a PNG. With --second, a second output shows another scoreboard
// and the picture is the two outputs' overlays side by side, each from its own
// /overlay/<output> address.
//
//   tallyglass-overlay-shot --capture samples/linkfob-demo.pcap --out docs/overlay.png [--seconds 20] [--clock KEY]
//                           [--second KEY] [--goal dark|light]
//
// With --goal the picture shows the page's GOAL banner too, for a goal of that side
// at the score on the board, sent on the live feed as the game log's event.

#include "app/publication/GameLog.h"
#include "app/service/NativeService.h"
#include "app/transports/ManualWorkQueue.h"
#include "app/web/OverlayServer.h"
#include "tools/chromium/HeadlessChromium.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTcpServer>
#include <QTemporaryDir>

#include <iostream>
#include <utility>
#include <vector>

namespace {

using nlohmann::json;

// A pool seen from the gallery: deck, water, lane ropes.
QImage poolFrame() {
    QImage frame(1920, 1080, QImage::Format_RGB32);
    QPainter painter(&frame);
    painter.setRenderHint(QPainter::Antialiasing);
    // Gradient points are frame coordinates: the deck fades over rows 0 to 260 and the water over
    // 260 to 1080, the same spans the rectangles fill.
    QLinearGradient deck(0, 0, 0, 260);
    deck.setColorAt(0, QColor(0x8a, 0x8f, 0x96));
    deck.setColorAt(1, QColor(0xc9, 0xc4, 0xb8));
    painter.fillRect(0, 0, 1920, 260, deck);
    QLinearGradient water(0, 260, 0, 1080);
    water.setColorAt(0, QColor(0x3f, 0xa7, 0xc9));
    water.setColorAt(1, QColor(0x0b, 0x5d, 0x8c));
    painter.fillRect(0, 260, 1920, 820, water);
    for (int lane = 0; lane < 6; ++lane) {
        // The gaps between the ropes grow towards the viewer: lanes 0, 1 and 2 lie at 300, 382 and
        // 508, which makes gaps of 82 and 126.
        const double y = 300 + lane * lane * 22 + lane * 60;
        for (int x = -40; x < 1960; x += 28) {
            // Two red floats, then two white ones: for x = 16, 44, 72 and 100 the division gives
            // 0, 1, 2 and 3.
            painter.setBrush((x / 28) % 4 < 2 ? QColor(0xd3, 0x2f, 0x2f) : QColor(0xf5, 0xf5, 0xf5));
            painter.setPen(Qt::NoPen);
            const double r = 4 + lane * 1.6;
            painter.drawEllipse(QPointF(x + lane * 7, y), r * 1.4, r);
        }
    }
    painter.setPen(QPen(QColor(255, 255, 255, 40), 3));
    for (int ripple = 0; ripple < 40; ++ripple) {
        // Fixed multipliers scatter the arcs without a random source, so the background is the
        // same on each run; the remainder keeps y between 300 and 1079.
        const double y = 300 + (ripple * 97) % 780;
        const double x = (ripple * 431) % 1920;
        // drawArc counts in sixteenths of a degree, so this spans 180 degrees, half of the
        // ellipse.
        painter.drawArc(QRectF(x, y, 180, 24), 0, 180 * 16);
    }
    return frame;
}

// Each output's 1920 × 1080 picture at half size, next to each other, with its name above.
QByteArray sideBySide(const std::vector<std::pair<QString, QImage>>& outputs) {
    constexpr int width = 960, height = 540, caption = 56, gap = 24;
    // The gap stands between pictures but not after the last: two outputs make 2 * 984 - 24 = 1944
    // pixels across and 56 + 540 = 596 down. An empty list would give a negative width, so callers
    // must pass at least one output.
    QImage sheet(static_cast<int>(outputs.size()) * (width + gap) - gap, caption + height, QImage::Format_RGB32);
    sheet.fill(QColor(0x1e, 0x22, 0x2a));
    QPainter painter(&sheet);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(26);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    int x = 0;
    for (const auto& [name, picture] : outputs) {
        painter.drawText(QRect(x + 8, 0, width - 16, caption), Qt::AlignLeft | Qt::AlignVCenter, name);
        painter.drawImage(QRect(x, caption, width, height), picture);
        x += width + gap;
    }
    // Painting has to be finished before the image is saved.
    painter.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    sheet.save(&buffer, "PNG");
    return png;
}

} // namespace

// Replays on simulated time up to the wanted moment, then lets a real browser read the overlay
// from the server in this process. Missing options end with exit code 2, a standard exception with
// its message and 1.
int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"capture", "The capture to replay.", "path"});
    parser.addOption({"out", "Where to save the PNG.", "path"});
    parser.addOption({"seconds", "How far into the capture the picture is taken.", "seconds", "20"});
    parser.addOption({"clock", "The scoreboard's identity key (default: the first one).", "key"});
    parser.addOption({"second", "A second output's scoreboard: both overlays side by side.", "key"});
    parser.addOption({"goal", "Show the GOAL banner for this side's goal: dark or light.", "side"});
    parser.addHelpOption();
    parser.process(app);
    if (!parser.isSet("capture") || !parser.isSet("out")) parser.showHelp(2);

    try {
        // Settings and home lie in a temporary folder that is removed when the block ends, so the
        // run starts without earlier settings and leaves none behind.
        QTemporaryDir dir;
        auto queue = std::make_shared<tg::ManualWorkQueue>();
        std::vector<json> states;
        tg::NativeService::Setup setup;
        setup.settingsPath = dir.filePath("settings.json").toStdString();
        setup.portsProvider = [] { return std::vector<tg::NativeService::PortMap>(); };
        // Both clocks follow the queue's time, not the machine's. The second counts microseconds
        // from a fixed start, so at queue time 20 it has moved on by 20000000.
        setup.clocks = {[queue] { return queue->now(); }, [queue] { return std::int64_t(1'750'000'000'000'000) + std::int64_t(queue->now() * 1e6); }};
        setup.home = dir.path().toStdString();
        std::shared_ptr<tg::OverlayServer> server;
        // Besides giving the server to the service, this keeps a handle to it here, as the goal
        // event is later published on it directly.
        setup.overlay = [&server](tg::WorkQueue&) { return server = std::make_shared<tg::OverlayServer>(); };
        auto service = tg::NativeService::make(queue, std::move(setup));
        service->start([&](const json& state) { states.push_back(state); });
        queue->runPending();
        // The manual queue has to be driven by hand, so each command is followed by a run of the
        // pending work; the state at the back is then the latest after the command, and an error
        // in it ends the program. At least one state must have been emitted by then.
        const auto send = [&](json command) {
            service->send(std::move(command));
            queue->runPending();
            if (!states.back().value("error", std::string()).empty())
                throw std::runtime_error(states.back()["error"].get<std::string>());
            return states.back();
        };

        // Port 0 makes the system pick a free port. The probe is closed before the overlay is
        // configured, because the server could not listen on a port that is still held.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const int port = probe.serverPort();
        probe.close();
        send({{"action", "overlay_configure"}, {"overlay_enabled", true}, {"overlay_port", port},
              {"team_names", {{"dark", "Riverside"}, {"light", "Lakeview"}}}});
        send({{"action", "home_team"}, {"home_team", "dark"}});
        const json loaded = send({{"action", "load_replay"}, {"path", parser.value("capture").toStdString()}});
        if (loaded["candidates"].empty()) throw std::runtime_error("the capture has no scoreboard");
        const std::string clock =
            parser.isSet("clock") ? parser.value("clock").toStdString() : loaded["candidates"][0]["id"].get<std::string>();
        send({{"action", "select"}, {"id", clock}});
        // The second output, on its own scoreboard, with team names of its own.
        std::string first, second;
        QString firstName, secondName;
        // Without this option both ids stay empty, and the code below takes an empty second as the
        // sign for a single picture.
        if (parser.isSet("second")) {
            const json added = send({{"action", "output_add"}, {"name", "Pool B"}});
            // The output that was there before is at the front and the one just added at the back;
            // their ids address the commands and the overlay pages.
            first = added.at("outputs").front().at("id").get<std::string>();
            second = added.at("outputs").back().at("id").get<std::string>();
            firstName = QString::fromStdString(added.at("outputs").front().at("name").get<std::string>());
            secondName = QString::fromStdString(added.at("outputs").back().at("name").get<std::string>());
            send({{"action", "select"}, {"id", parser.value("second").toStdString()}, {"output", second}});
            send({{"action", "home_team"}, {"home_team", "light"}, {"output", second}});
            send({{"action", "overlay_configure"}, {"output", second},
                  {"team_names", {{"dark", "Harbour"}, {"light", "Northgate"}}}});
        }
        send({{"action", "replay"}, {"path", parser.value("capture").toStdString()}});
        const double seconds = parser.value("seconds").toDouble();
        // Simulated time moves in steps of a tenth of a second, about 200 of them for the default
        // of 20 seconds.
        for (double t = 0; t < seconds; t += 0.1) queue->advance(0.1);
        const json write{{"action", "write"}, {"text_enabled", false}, {"json_enabled", false}, {"video_sync_delay_ms", 0}};
        send(write);
        if (!second.empty()) {
            json writeSecond = write;
            writeSecond["output"] = second;
            send(writeSecond);
        }
        queue->advance(0.1);

        QByteArray background;
        QBuffer buffer(&background);
        buffer.open(QIODevice::WriteOnly);
        poolFrame().save(&buffer, "PNG");

        // One output's overlay over the pool picture, once it shows its values.
        const std::string base = "http://127.0.0.1:" + std::to_string(port);
        // Each call starts its own browser and waits for the values before taking the picture, as
        // loading the page takes real time, unlike the replay.
        const auto shot = [&](const std::string& path) {
            tg::HeadlessChromium chromium;
            chromium.open(base + path + "?layout=bar&corner=bottom-left", true);
            // The background goes in as a data URL on the root element, behind the overlay, so the
            // page needs no extra file from the server.
            chromium.evaluate("document.documentElement.style.background = 'url(data:image/png;base64," +
                              background.toBase64().toStdString() + ")'");
            QElapsedTimer waited;
            waited.start();
            // A "long65" board gives no clock: any shown value will do.
            while (chromium.evaluate("Array.from(document.querySelectorAll('[data-field]')).every(e => !e.textContent)") == true ||
                   chromium.evaluate("document.getElementById('bug').hidden") == true) {
                if (waited.elapsed() > 10000) throw std::runtime_error("the overlay at " + path + " showed nothing");
                // The overlay server runs in this process, so the loop has to keep processing
                // events for the page to get its answers.
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            }
            // The two-output pictures use /overlay/ followed by an id, so the banner belongs to
            // the single picture alone.
            if (parser.isSet("goal") && path == "/overlay") {
                const std::string side = parser.value("goal").toStdString();
                if (side != "dark" && side != "light") throw std::runtime_error("--goal takes dark or light");
                const json& values = states.back()["values"];
                // A missing score counts as 0; text that does not start with a number makes stoi
                // throw, which ends the run.
                const auto score = [&](const char* key) { return std::stoi(values.value(key, std::string("0"))); };
                const json& firstOutput = states.back().at("outputs").front();
                server->publishEvent(firstOutput.at("id").get<std::string>(),
                                     {{"seq", 1}, {"event", "goal"}, {"side", side},
                                      {"dark_score", score("dark_score")}, {"light_score", score("light_score")}});
                // Gives the banner its own 10 seconds, whatever the wait for the values has used.
                waited.restart();
                while (chromium.evaluate("document.getElementById('banner').hidden") == true) {
                    if (waited.elapsed() > 10000) throw std::runtime_error("the banner did not show");
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                }
                // The banner slides in; the picture shows it in place.
                chromium.evaluate("new Promise(done => setTimeout(done, 500))");
            }
            return chromium.screenshot();
        };
        QByteArray png;
        if (second.empty()) {
            png = shot("/overlay");
        } else {
            // Decoded again from the PNG bytes that shot() returns, because sideBySide() scales
            // and joins images.
            const QImage left = QImage::fromData(shot("/overlay/" + first));
            const QImage right = QImage::fromData(shot("/overlay/" + second));
            png = sideBySide({{firstName, left}, {secondName, right}});
        }
        QFile out(parser.value("out"));
        if (!out.open(QIODevice::WriteOnly) || out.write(png) < 0)
            throw std::runtime_error("cannot write " + parser.value("out").toStdString());
        service->shutdown();
        std::cout << "Saved " << parser.value("out").toStdString() << "\n";
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
