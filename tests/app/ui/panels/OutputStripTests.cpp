// The outputs strip: every pool at a glance, one opened in full by a deliberate act.

#include "app/ui/panels/CompanionView.h"
#include "app/ui/panels/OutputStrip.h"
#include "app/ui/shell/ApplicationShell.h"
#include "app/ui/shell/MainWindow.h"

#include "app/ui/model/CompanionModel.h"
#include "app/ui/widgets/Sparkline.h"

#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/FourPools.h"
#include "tests/app/ui/QtPrinting.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using nlohmann::json;

namespace {

// Runs a real model and view against a fake service: states go in through model.receive, and the
// commands the model sends collect in service->sent. The member order matters, since the model is
// built from the service and the view from the model, and destruction runs in reverse.
struct StripTest : ::testing::Test {
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    tg::CompanionModel model{service, std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()),
                             {QStringLiteral("/home/op"), {}, nullptr, {}, {}}};
    tg::CompanionView view{model};

    // Tiles are numbered from 1. The result is null when there is no such tile, which is how a
    // test checks where the strip ends.
    tg::OutputTile* tile(int n) { return view.findChild<tg::OutputTile*>(QStringLiteral("outputTile%1").arg(n)); }
    // The label must exist somewhere below `in`, because the result is dereferenced at once.
    QString text(QWidget* in, const char* name) { return in->findChild<QLabel*>(QLatin1String(name))->text(); }
    // Hands over the recorded commands and leaves the list empty, so a check sees just what was
    // sent since the last call. A bare call discards what came before.
    std::vector<json> sent() { return std::exchange(service->sent, {}); }
};

TEST_F(StripTest, EveryOutputShowsItsBoardWritingValuesAndHealth) {
    model.receive(json{{"mode", "idle"}, {"running", false}, {"writing", false}});
    // isHidden() reports the widget's own hidden flag. isVisible() would be false for the whole
    // view here, as the test does not show it.
    EXPECT_TRUE(view.outputStrip()->isHidden()) << "one output: the window as it always was";

    model.receive(four_pools::state());
    // The strip and the tile are asserted rather than expected, because the rows below dereference
    // the tiles.
    ASSERT_FALSE(view.outputStrip()->isHidden());
    ASSERT_NE(tile(4), nullptr);
    EXPECT_EQ(tile(5), nullptr);
    struct Row {
        int tile;
        const char *name, *writing, *values, *source, *health, *heard;
    };
    const Row rows[] = {
        {1, "Pool A", "● Writing", "7:43  Dark 5–4 Light", "on air", "Healthy", "last heard 0 s ago"},
        {2, "Pool B", "Not writing", "3:10  Dark 8–9 Light", "preview", "Healthy", "last heard 0 s ago"},
        {3, "Pool C", "● Writing", "0:57  Dark 2–1 Light", "on air", "Stale", "last heard 21 s ago"},
        {4, "Pool D – warm-up", "Not writing", "–:––  no score", "preview", "No scoreboard", ""},
    };
    for (const auto& row : rows) {
        auto* t = tile(row.tile);
        // Puts the pool's name into a failure message. The checks are the same for the four rows,
        // so the line alone would not tell which pool failed.
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text(t, "outputName"), QString::fromUtf8(row.name));
        EXPECT_EQ(text(t, "outputWriting"), QString::fromUtf8(row.writing));
        EXPECT_EQ(text(t, "outputValues"), QString::fromUtf8(row.values));
        EXPECT_EQ(text(t, "outputSource"), QString::fromUtf8(row.source));
        EXPECT_EQ(text(t, "outputHealth"), QString::fromUtf8(row.health));
        EXPECT_EQ(text(t, "outputHeard"), QString::fromUtf8(row.heard));
        EXPECT_FALSE(t->accessibleName().isEmpty());
        // The health must also be in the tile's description, so that a screen reader can give it.
        EXPECT_TRUE(t->accessibleDescription().contains(QString::fromUtf8(row.health)));
    }
    // This name is in none of the texts compared above; the description has to carry it.
    EXPECT_TRUE(tile(2)->accessibleDescription().contains(QStringLiteral("Pool 2 – east")));
    // Pool A is open although no test step opened it, and the suffix on the accessible name marks
    // it.
    EXPECT_TRUE(tile(1)->accessibleName().endsWith(QStringLiteral(", open")));
    const auto* link = tile(3)->findChild<tg::Sparkline*>(QStringLiteral("outputLink"));
    // Just the start is compared; what follows "0 to " is left free.
    EXPECT_TRUE(link->accessibleDescription().startsWith(QStringLiteral("0 packets/s now, 0 to ")))
        << link->accessibleDescription().toStdString();
    for (auto* button : view.outputStrip()->findChildren<QPushButton*>())
        EXPECT_FALSE(button->accessibleName().isEmpty() && button->text().isEmpty());

    // Tab reads the strip in order: from Settings… through the tiles to its buttons.
    QStringList order;
    // The start must exist and is not itself recorded, as the loop steps on before it looks.
    QWidget* at = view.findChild<QWidget*>(QStringLiteral("settingsButton"));
    while (order.size() < 6) {
        at = at->nextInFocusChain();
        // The focus chain also holds widgets that Tab skips, such as plain labels, so those
        // without the Tab bit are passed over. The chain is a ring: with too few stops it would
        // come round again and the order would not match.
        if (at->focusPolicy() & Qt::TabFocus) order << at->objectName();
    }
    EXPECT_EQ(order, (QStringList{"outputTile1", "outputTile2", "outputTile3", "outputTile4", "addOutputButton",
                                  "manageOutputButton"}));
}

TEST_F(StripTest, OnlyAClickOrAKeyOpensAnotherOutputAndNothingGoesOnAir) {
    model.receive(four_pools::state());
    // Drops whatever was sent so far, so the check at the end covers just the click, the keys and
    // the wheel.
    sent();
    QTest::mouseClick(tile(2), Qt::LeftButton);
    EXPECT_EQ(model.openOutputID(), QStringLiteral("pool-b"));
    EXPECT_TRUE(tile(2)->accessibleName().endsWith(QStringLiteral(", open")));

    tile(3)->setFocus();
    QTest::keyClick(tile(3), Qt::Key_Return);
    EXPECT_EQ(model.openOutputID(), QStringLiteral("pool-c"));
    // The key goes straight to the widget named in the call, so Pool D's tile needs no setFocus
    // first.
    QTest::keyClick(tile(4), Qt::Key_Space);
    EXPECT_EQ(model.openOutputID(), QStringLiteral("pool-d"));

    // The wheel over a tile, focused or not, opens nothing.
    const QPointF at = tile(1)->rect().center();
    // An angle of -120 is one notch of an ordinary mouse wheel, turned towards the user.
    QWheelEvent wheel(at, tile(1)->mapToGlobal(at), {}, {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QApplication::sendEvent(tile(1), &wheel);
    // The wheel turned over Pool A's tile, yet Pool D, opened by the Space key, stays open.
    EXPECT_EQ(model.openOutputID(), QStringLiteral("pool-d"));
    EXPECT_TRUE(sent().empty()) << "opening outputs sends nothing";
    EXPECT_EQ(view.settingsWindow()->windowTitle(), QStringLiteral("Tallyglass Settings — Pool D – warm-up"));
}

TEST_F(StripTest, AddRenameAndRemoveWithAConfirmationNeverWhileWriting) {
    model.receive(four_pools::state());
    sent();
    view.findChild<QPushButton*>(QStringLiteral("addOutputButton"))->click();
    EXPECT_EQ(sent(), (std::vector<json>{{{"action", "output_add"}}}));

    // Pool C writes: no question is asked, nothing is sent.
    model.openOutput(QStringLiteral("pool-c"));
    // canRemove and askRemove take no output of their own: they act on the one open in the model.
    EXPECT_FALSE(tg::OutputStrip::canRemove(model));
    view.outputStrip()->askRemove();
    EXPECT_EQ(view.findChild<QMessageBox*>(QStringLiteral("confirmRemoveOutput")), nullptr);

    model.openOutput(QStringLiteral("pool-b"));
    view.outputStrip()->askRemove();
    auto* box = view.findChild<QMessageBox*>(QStringLiteral("confirmRemoveOutput"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->text().startsWith(QStringLiteral("Remove Pool B?")));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(sent().empty());
    // Carries out pending deleteLater calls, which otherwise wait for an event loop. A dismissed
    // box still waiting would share its object name with the next one, and findChild could return
    // the old box.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    view.outputStrip()->askRemove();
    box = view.findChild<QMessageBox*>(QStringLiteral("confirmRemoveOutput"));
    ASSERT_NE(box, nullptr);
    // The button is found by its label, which names the output. If no label matched, nothing would
    // be clicked and the check below would fail.
    for (auto* button : box->buttons())
        if (button->text() == QStringLiteral("Remove Pool B")) button->click();
    EXPECT_EQ(sent(), (std::vector<json>{{{"action", "output_remove"}, {"output", "pool-b"}}}));

    // Sending the remove command does not by itself close Pool B, so the rename still goes to
    // pool-b.
    view.outputStrip()->askRename();
    auto* rename = view.findChild<QInputDialog*>(QStringLiteral("renameOutputDialog"));
    ASSERT_NE(rename, nullptr);
    rename->setTextValue(QStringLiteral("Pool 2"));
    rename->accept();
    EXPECT_EQ(sent(), (std::vector<json>{{{"action", "output_rename"}, {"output", "pool-b"}, {"name", "Pool 2"}}}));
}

TEST_F(StripTest, TheAlertStripShowsEveryOutputsAlert) {
    model.receive(four_pools::state());
    auto* strip = view.findChild<QWidget*>(QStringLiteral("alertStrip"));
    EXPECT_FALSE(strip->isHidden());
    // A single alert gives the strip its own title. With two, as below, the title is a count and
    // the description holds both texts.
    EXPECT_EQ(text(&view, "alertTitle"), QStringLiteral("Writing stopped"));
    EXPECT_EQ(strip->accessibleDescription(), QStringLiteral("Writing stopped ") + QString::fromStdString(four_pools::poolBAlert));

    // Opening another output does not hide Pool B's alert, and the receiver's comes first.
    model.openOutput(QStringLiteral("pool-c"));
    auto both = four_pools::state();
    // The change is made to a copy of the same state, so Pool B's alert stays in it and the error
    // becomes the second.
    both["error"] = "Capture is not a PCAP file.";
    both["mode"] = "idle";
    both["running"] = false;
    model.receive(both);
    EXPECT_EQ(text(&view, "alertTitle"), QStringLiteral("2 alerts"));
    EXPECT_TRUE(strip->accessibleDescription().contains(QStringLiteral("Error: Capture is not a PCAP file.")));
    EXPECT_TRUE(strip->accessibleDescription().contains(QString::fromStdString(four_pools::poolBAlert)));
}

} // namespace

namespace {

TEST_F(StripTest, TheObsSettingsAreTheOpenOutputs) {
    model.receive(four_pools::state());
    model.openOutput(QStringLiteral("pool-b"));
    auto* url = view.findChild<QLineEdit*>(QStringLiteral("obsUrl"));
    EXPECT_EQ(url->text(), QStringLiteral("ws://127.0.0.1:4456"));
    sent();
    view.findChild<QCheckBox*>(QStringLiteral("obsToggle"))->click();
    const auto commands = sent();
    // Stops here on a wrong count, as the first command is indexed next. The keys are compared one
    // by one, so the command may carry others.
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0]["action"], "obs_configure");
    EXPECT_EQ(commands[0]["output"], "pool-b");
    EXPECT_EQ(commands[0]["obs_enabled"], true);
    model.openOutput(QStringLiteral("pool-a"));
    // The same field, found once, follows the open output: port 4456 for Pool B, then 4455 for
    // Pool A.
    EXPECT_EQ(url->text(), QStringLiteral("ws://127.0.0.1:4455"));
}

} // namespace

// With one output the strip is hidden: the Outputs menu still adds one, from the keyboard too.
TEST(OutputsMenu, AddsAnOutputWithOneOutputShowing) {
    auto service = std::make_shared<FakeService>();
    // The action belongs to the main window, so this test needs the whole shell and not just the
    // view.
    tg::ApplicationShell shell(service, std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()));
    auto* add = shell.window().findChild<QAction*>(QStringLiteral("addOutputAction"));
    ASSERT_NE(add, nullptr);
    EXPECT_FALSE(add->shortcut().isEmpty());
    add->trigger();
    // back() on an empty list is undefined, hence the assert. Just the last command is compared,
    // so earlier ones from the shell do not matter.
    ASSERT_FALSE(service->sent.empty());
    EXPECT_EQ(service->sent.back(), (json{{"action", "output_add"}}));
}
