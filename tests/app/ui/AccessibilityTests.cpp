/*
 * Checks what an assistive client can read from the operator window and do in it, using Qt's
 * accessibility interfaces beside ordinary mouse and key events. The segmented picker and the
 * combo box helpers are tested on their own. The window tests build a whole shell on a
 * FakeService, push JSON into the model with receive(), then read the widgets back or look at the
 * commands the fake recorded. The fake answers nothing, so what changes after an action comes from
 * the window and its model. A QApplication must exist before a fixture creates its widgets.
 */
#include "app/ui/model/CompanionModel.h"
#include "app/ui/shell/ApplicationShell.h"
#include "app/ui/shell/MainWindow.h"
#include "app/ui/widgets/SegmentedPicker.h"
#include "app/ui/widgets/ViewStyle.h"

#include "tests/app/ui/FakeService.h"
#include "tests/app/ui/FourPools.h"
#include "tests/app/ui/QtPrinting.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QImage>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using tg::SegmentedPicker;

namespace {

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function that returns void. A
// null is reported and still handed back. Qt owns the interface, so callers don't delete it.
QAccessibleInterface* accessible(QObject* object) {
    auto* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr);
    return iface;
}

// Pairs of label and value. The empty value is a real choice, "Not set", and the tests index this
// list for what they expect: 0 is empty, 1 is dark, 2 is light.
const SegmentedPicker::Options teams{{QStringLiteral("Not set"), QString()},
                                     {QStringLiteral("Dark"), QStringLiteral("dark")},
                                     {QStringLiteral("Light"), QStringLiteral("light")}};

// The spy is declared after the picker because it connects to it on construction. It is already
// listening while the constructor body runs, so a test that counts signals clears it first.
struct PickerTest : ::testing::Test {
    PickerTest() {
        picker.setAccessibleName(QStringLiteral("Home team"));
        picker.setOptions(teams);
        picker.setCurrent(QString());
        picker.show();
    }
    SegmentedPicker picker;
    QSignalSpy picked{&picker, &SegmentedPicker::picked};
};

} // namespace

// An activation must emit exactly one signal even on the segment already chosen, so a second
// toggle must not uncheck it. Changes made by code must emit none, or a state pushed into the
// picker would come back as a user's choice.
TEST_F(PickerTest, EveryActivationPicksOnceAndSetCurrentNever) {
    // The inner lambda copies the action, since it runs long after the string passed in here has
    // gone.
    const auto accessibleAction = [](const QString& action) {
        return [action](QAbstractButton* button) { accessible(button)->actionInterface()->doAction(action); };
    };
    const struct {
        const char* how;
        std::function<void(QAbstractButton*)> activate;
    } ways[] = {
        {"mouse click", [](QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }},
        {"space bar", [](QAbstractButton* button) { QTest::keyClick(button, Qt::Key_Space); }},
        {"accessible press", accessibleAction(QAccessibleActionInterface::pressAction())},
        {"accessible toggle", accessibleAction(QAccessibleActionInterface::toggleAction())},
    };
    for (const auto& way : ways) {
        // For each way the expected values run dark, light, light. The reset after this loop lets
        // the next way start from "Not set" again.
        for (const int index : {1, 2, 2}) { // the last one activates the segment already chosen
            picked.clear();
            way.activate(picker.button(index));
            // ASSERT, because first() on an empty list below would be invalid.
            ASSERT_EQ(picked.size(), 1) << way.how << " on " << index;
            EXPECT_EQ(picked.first().first().toString(), teams[index].second) << way.how;
            EXPECT_EQ(picker.current(), teams[index].second) << way.how;
        }
        picker.setCurrent(QString());
    }

    picked.clear();
    picker.setCurrent(QStringLiteral("light"));
    // Dropping "Not set" moves "light" from index 2 to index 1 while it is current. That shift
    // must not count as a pick either.
    picker.setOptions({teams[1], teams[2]});
    picker.setCurrent(QStringLiteral("dark"));
    EXPECT_EQ(picked.size(), 0);
    EXPECT_EQ(picker.current(), QStringLiteral("dark"));

    // A disabled picker refuses the accessible actions as it refuses clicks.
    picker.setEnabled(false);
    // The options are now dark and light, so button 1 is "light". A press that got through would
    // change the current value from "dark" and show up in both checks.
    accessible(picker.button(1))->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(picked.size(), 0);
    EXPECT_EQ(picker.current(), QStringLiteral("dark"));
}

TEST_F(PickerTest, AScreenReaderHearsANamedGroupOfRadioButtons) {
    auto* group = accessible(&picker);
    EXPECT_EQ(group->role(), QAccessible::Grouping);
    EXPECT_EQ(group->text(QAccessible::Name), QStringLiteral("Home team"));
    ASSERT_EQ(group->childCount(), 3);
    // Chosen before the loop so that the checked state can be told apart: "dark" is index 1, and
    // the other two segments must report unchecked.
    picker.setCurrent(QStringLiteral("dark"));
    for (int i = 0; i < 3; ++i) {
        auto* segment = group->child(i);
        EXPECT_EQ(segment->role(), QAccessible::RadioButton);
        EXPECT_EQ(segment->text(QAccessible::Name), teams[i].first);
        EXPECT_TRUE(segment->state().checkable);
        EXPECT_EQ(bool(segment->state().checked), i == 1) << i;
        const auto actions = segment->actionInterface()->actionNames();
        EXPECT_TRUE(actions.contains(QAccessibleActionInterface::pressAction())) << i;
        EXPECT_TRUE(actions.contains(QAccessibleActionInterface::toggleAction())) << i;
    }
}

// Buttons are reused by position while the choice follows the value. Without "Not set", button 0
// turns from "Not set" into "Dark" and takes over the check from button 1; restoring the options
// moves it back. A client that holds on to an accessible object therefore doesn't lose it when the
// options change.
TEST_F(PickerTest, ChangedOptionsKeepTheButtonsAndTheirAccessibleObjects) {
    picker.setCurrent(QStringLiteral("dark"));
    QList<QAbstractButton*> buttons;
    QList<QAccessible::Id> ids;
    for (int i = 0; i < 3; ++i) {
        buttons << picker.button(i);
        ids << QAccessible::uniqueId(accessible(buttons.last()));
    }

    picker.setOptions({teams[1], teams[2]}); // "Not set" goes once a team is chosen
    // The picker no longer gives out the third button, but the widget lives on hidden. The pointer
    // saved above is what still reaches it.
    ASSERT_EQ(picker.button(2), nullptr);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(picker.button(i), buttons[i]) << i;
        // The id is how a client refers to the object, so the same button with a new id would
        // still be a break for it.
        EXPECT_EQ(QAccessible::uniqueId(accessible(buttons[i])), ids[i]) << i;
        EXPECT_EQ(buttons[i]->text(), teams[i + 1].first);
        EXPECT_FALSE(buttons[i]->isHidden());
    }
    EXPECT_TRUE(buttons[2]->isHidden());
    EXPECT_EQ(picker.current(), QStringLiteral("dark"));
    EXPECT_TRUE(buttons[0]->isChecked());

    picker.setOptions(teams);
    EXPECT_FALSE(buttons[2]->isHidden());
    EXPECT_EQ(buttons[2]->text(), QStringLiteral("Light"));
    EXPECT_EQ(picker.current(), QStringLiteral("dark"));
    EXPECT_TRUE(buttons[1]->isChecked());
}

// Watches the model's signals to tell an update in place from a rebuild, which could end with the
// same entries but would reset the model or remove rows that are still needed.
TEST(ComboItems, AreUpdatedInPlace) {
    QComboBox combo;
    auto* model = combo.model();
    int resets = 0;
    QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QList<int> removedFrom;
    QObject::connect(model, &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int) { removedFrom << first; });

    tg::style::setItems(&combo, {{"Choose a pool scoreboard…", "b"}, {"A", "a"}}, "b");
    // Two rows become three: rows 0 and 1 are rewritten, one is added and none is removed. "B" is
    // current by its data "b", although it now stands at row 1.
    tg::style::setItems(&combo, {{"A", "a"}, {"B", "b"}, {"C", "c"}}, "b");
    EXPECT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.currentText(), QStringLiteral("B"));
    // No entry carries "z", so the combo box must end with no current entry instead of falling
    // back to the first.
    tg::style::setItems(&combo, {{"C", "c"}}, "z");
    ASSERT_EQ(combo.count(), 1);
    EXPECT_EQ(combo.itemText(0), QStringLiteral("C"));
    EXPECT_EQ(combo.itemData(0).toString(), QStringLiteral("c"));
    EXPECT_EQ(combo.currentIndex(), -1);

    EXPECT_EQ(resets, 0);
    // Going from three rows to one removes row 2, then row 1, with a signal for each. Removing
    // both at once would give a single entry, 1.
    EXPECT_EQ(removedFrom, (QList<int>{2, 1})); // only the rows past the new end
}

TEST(ComboItems, AScreenReaderChoosesAnEntryOfTheOpenList) {
    QComboBox combo;
    tg::style::setItems(&combo, {{"A", "a"}, {"B", "b"}, {"C", "c"}}, "a");
    tg::style::acceptAccessibleChoice(&combo);
    // activated reports a user's choice, unlike currentIndexChanged, which also fires when code
    // sets the index.
    QSignalSpy activated(&combo, &QComboBox::activated);
    combo.show();

    // The first accessible child of a combo box is its list; the entries are children of that
    // list, in row order.
    auto* list = accessible(&combo)->child(0);
    ASSERT_NE(list, nullptr);
    // Opening the list and moving through it, as the keys do, chooses nothing.
    combo.showPopup();
    // Moves the highlight to "B" in the view alone. The combo box must stay on "A" until an entry
    // is really chosen.
    combo.view()->setCurrentIndex(combo.model()->index(1, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(activated.size(), 0);
    EXPECT_EQ(combo.currentIndex(), 0);

    auto* entry = list->child(2);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text(QAccessible::Name), QStringLiteral("C"));
    // The action has to do all that a click on the entry does: one activated signal with index 2,
    // a new current entry and a closed list.
    entry->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QCoreApplication::processEvents();
    ASSERT_EQ(activated.size(), 1);
    EXPECT_EQ(activated.first().first().toInt(), 2);
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_FALSE(combo.view()->isVisible());
}

// Every control the operator can reach says what it is: a screen reader speaks
// its accessible name (a combo box's is its current entry, so it also needs a
// label of its own).
TEST(Window, EveryControlHasAnAccessibleName) {
    tg::ApplicationShell shell(std::make_shared<FakeService>(),
                               std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>()));
    shell.show();
    shell.model().receive(four_pools::state()); // the outputs' tiles too
    QStringList unnamed;
    int controls = 0;
    for (auto* widget : shell.window().findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                             qobject_cast<QLineEdit*>(widget) || qobject_cast<QAbstractSlider*>(widget) ||
                             qobject_cast<QAbstractSpinBox*>(widget);
        // Parts of other controls: a spin box's or combo box's own field, the page's
        // scroll bars, the menu bar's overflow button (the menus are named by their titles).
        const auto* parent = widget->parentWidget();
        const bool part = qobject_cast<QScrollBar*>(widget) || qobject_cast<const QAbstractSpinBox*>(parent) ||
                          qobject_cast<const QComboBox*>(parent) || qobject_cast<const QMenuBar*>(parent);
        if (!control || part) continue;
        ++controls;
        auto* iface = accessible(widget);
        // Trimmed, so a name made of spaces counts as missing.
        const bool named = !iface->text(QAccessible::Name).trimmed().isEmpty();
        // Widgets other than combo boxes pass here at once. A combo box passes with an accessible
        // name set on it or with a label related to it, such as a QLabel whose buddy it is.
        const bool labelled = !qobject_cast<QComboBox*>(widget) || !widget->accessibleName().isEmpty() ||
                              !iface->relations(QAccessible::Label).isEmpty();
        if (!named || !labelled)
            unnamed << QStringLiteral("%1 \"%2\" (%3)")
                           .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName(),
                                iface->text(QAccessible::Name));
    }
    // Guards against an empty pass: if the search found few controls or none, the list of unnamed
    // ones would be empty too.
    EXPECT_GT(controls, 30);
    EXPECT_TRUE(unnamed.isEmpty()) << "controls without an accessible name:\n  "
                                   << unnamed.join(QStringLiteral("\n  ")).toStdString();
}

namespace {

// The service is declared before the shell because members are built in that order and the shell
// takes it as an argument. The fixture keeps its own pointer to read what was sent.
struct WindowTest : ::testing::Test {
    WindowTest() { shell.show(); }
    std::shared_ptr<FakeService> service = std::make_shared<FakeService>();
    tg::ApplicationShell shell{service, std::make_unique<FakeDialogs>(std::make_shared<FakeDialogs::Log>())};
    // Searches the whole tree below the window by object name. A missing widget, or one of another
    // type than T, is reported by name and comes back as null.
    template <class T = QWidget>
    T* find(const char* name) {
        auto* widget = shell.window().findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
};

// Joins the candidate's channel, its pan in hex and its source as given below: 15, 171 = 0x00ab,
// and the address. The state's "selected" must equal the candidate's "id" for the two to match.
const std::string key = "15|00ab|00:12:4b:00:01:02:03:04";

// A running replay 12 s into a capture of 600 s, with one candidate that is already selected. Each
// call builds a new value, so a test can change its copy freely.
nlohmann::json replaying() {
    return {{"mode", "replay"},       {"running", true},         {"replay_path", "/r.pcap"},
            {"replay_duration", 600.0}, {"replay_position", 12.0}, {"packets", 40},
            {"selected", key},
            {"candidates", nlohmann::json::array({{{"id", key}, {"source", "00:12:4b:00:01:02:03:04"}, {"pan", 171},
                                                   {"channel", 15}, {"packets", 40}}})}};
}

} // namespace

// A screen reader's "set value" on the replay slider seeks the replay there.
TEST_F(WindowTest, TheReplaySliderTakesAValueFromAssistiveTechnology) {
    auto& model = shell.model();
    model.setSourceTab(QStringLiteral("replay"));
    model.receive(replaying());
    auto* slider = find<QSlider>("replaySlider");
    auto* value = accessible(slider)->valueInterface();
    ASSERT_NE(value, nullptr);
    // The slider counts milliseconds while the state and the command use seconds: 12.0 becomes
    // 12000 here, and 300000 goes out as 300.0 below.
    EXPECT_EQ(value->currentValue().toInt(), 12000);
    // Forgets whatever was sent during setup, so that the count below covers the seek alone.
    service->sent.clear();
    value->setCurrentValue(300000);
    ASSERT_EQ(service->sent.size(), 1u);
    EXPECT_EQ(service->sent[0], (nlohmann::json{{"action", "seek"}, {"seconds", 300.0}}));
    // No state has come back from the fake, so the new position can only be the model's own, set
    // ahead of any answer.
    EXPECT_DOUBLE_EQ(model.replayPosition(), 300.0) << "the position shows at once";
    // The window's own updates of the slider seek nothing.
    service->sent.clear();
    auto later = replaying();
    // 301.5 s must move the slider to 301500 without sending a command. Otherwise each position
    // update during playback would seek the replay again.
    later["replay_position"] = 301.5;
    model.receive(later);
    EXPECT_EQ(slider->value(), 301500);
    EXPECT_TRUE(service->sent.empty());
}

// Each value card reads as one sentence: its title, its value and what is on air.
TEST_F(WindowTest, EveryValueCardReadsAsOneSentence) {
    auto& model = shell.model();
    model.setVideoSyncDelayMS(200);
    auto state = replaying();
    // Adds keys on top of the replay state. The dark score gets a role but neither a value nor an
    // on-air value, which is why its card reads a dash for both.
    state.update(nlohmann::json{{"writing", true},
                                {"values", {{"shotclock", "23"}, {"clock", "4:27"}}},
                                {"on_air", {{"shotclock", "25"}, {"clock", "4:29"}}},
                                {"freshness", {{"shotclock", "live"}, {"clock", "stale"}}},
                                {"team_roles", {{"dark_score", "HOME"}}}});
    model.receive(state);
    EXPECT_EQ(accessible(find("card_shotclock"))->text(QAccessible::Name), QStringLiteral("Shot clock 23, on air 25"));
    EXPECT_EQ(accessible(find("card_clock"))->text(QAccessible::Name), QStringLiteral("Game clock 4:27, on air 4:29"));
    EXPECT_EQ(accessible(find("card_clock"))->text(QAccessible::Description), QStringLiteral("Stale"));
    EXPECT_EQ(accessible(find("card_dark_score"))->text(QAccessible::Name), QStringLiteral("Dark score —, on air —"));
    EXPECT_TRUE(accessible(find("card_dark_score"))->text(QAccessible::Description).startsWith(QStringLiteral("HOME, ")));
    // The on_air values stay in the state, so this shows that the card goes by "writing" when it
    // drops the on-air part.
    state["writing"] = false;
    model.receive(state);
    EXPECT_EQ(accessible(find("card_shotclock"))->text(QAccessible::Name), QStringLiteral("Shot clock 23"));
}

// Tab goes through the on-air controls in reading order, and the focused one
// always looks different from how it looks without the focus.
TEST_F(WindowTest, TabFollowsTheReadingOrderAndFocusIsAlwaysVisible) {
    auto& model = shell.model();
    auto& window = shell.window();
    // The order is judged from pixel positions, so the layout needs a fixed size.
    window.resize(tg::MainWindow::defaultWindowSize);
    model.setSourceTab(QStringLiteral("replay"));
    model.setTextEnabled(true);
    model.receive(replaying());
    // QApplication::focusWidget() gives null while the application has no active window.
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    auto* page = find("onAirPage");
    QList<QWidget*> order;
    QWidget* first = nullptr;
    // Tabs until the focus returns to the first widget reached, which may lie outside the page.
    // The cap of 80 ends the loop if the focus never comes round.
    for (int presses = 0; presses < 80; ++presses) {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &window, Qt::Key_Tab);
        auto* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        if (focus == first) break;
        if (!first) first = focus;
        if (page->isAncestorOf(focus) && !order.contains(focus)) order << focus;
    }
    QStringList reached;
    // A widget without an object name goes by its parent's, as with a button inside a named
    // picker.
    for (auto* widget : order) reached << (widget->objectName().isEmpty() ? widget->parentWidget()->objectName() : widget->objectName());
    for (const char* name : {"playButton", "pauseButton", "replaySlider", "candidatePicker", "homeTeamPicker", "writeButton"})
        EXPECT_TRUE(reached.contains(QLatin1String(name))) << name << " is not reached by Tab: " << reached.join(QStringLiteral(", ")).toStdString();
    // Faults are gathered rather than asserted one by one, so a single run lists them all.
    QStringList faults;
    for (int i = 0; i < order.size(); ++i) {
        auto* widget = order[i];
        const auto name = widget->objectName().isEmpty() ? widget->parentWidget()->objectName() : widget->objectName();
        if (i > 0) {
            // Reading order: left to right within a panel, the panels left to right, then down.
            const QPoint here = widget->mapTo(page, QPoint(0, 0)), before = order[i - 1]->mapTo(page, QPoint(0, 0));
            // Climbs to the direct child of the page that holds the widget. The loop ends because
            // only descendants of the page were put into the order.
            auto panel = [page](QWidget* w) {
                while (w->parentWidget() != page) w = w->parentWidget();
                return w;
            };
            const bool samePanel = panel(widget) == panel(order[i - 1]);
            // Tops within 4 pixels count as one row. From (10, 100), a step to (80, 97) is
            // forward, as the same row further right, but one to (80, 90) goes back up. Between
            // panels it is enough that the next one lies further right or further down.
            const bool forward = samePanel ? (here.y() > before.y() + 4 || (std::abs(here.y() - before.y()) <= 4 && here.x() > before.x()))
                                           : (panel(widget)->x() > panel(order[i - 1])->x() || panel(widget)->y() > panel(order[i - 1])->y());
            if (!forward) faults << QStringLiteral("%1 comes after %2").arg(name, order[i - 1]->objectName());
        }
        // Given as Tab focus, since a style may mark the focus only when it came from the
        // keyboard.
        widget->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        // grab() draws the widget and its children alone, so the focus mark has to show inside the
        // widget's own area.
        const QImage focused = widget->grab().toImage();
        widget->clearFocus();
        QCoreApplication::processEvents();
        const QImage unfocused = widget->grab().toImage();
        if (focused == unfocused) faults << QStringLiteral("%1 shows no focus").arg(name);
    }
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("\n")).toStdString();
}
