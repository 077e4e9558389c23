/*
 * Keeps an operator from changing a control by accident, in two separate ways. guardWheel puts one
 * event filter on the value controls below a widget, and the filter hands the wheel to the page
 * unless the control has the focus. confirm puts a question in front of an action and runs it from
 * the button's signal, after the call has returned.
 */
#include "app/ui/widgets/OnAirGuard.h"

#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>

namespace tg::onair {

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    // The cast holds because guardAll installs this filter on widgets only. The wheel goes to the
    // nearest scroll area above the control; with none, it is simply swallowed.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Wheel) return false;
        auto* control = static_cast<QWidget*>(watched);
        if (control->hasFocus()) return false;
        for (auto* up = control->parentWidget(); up; up = up->parentWidget()) {
            if (auto* area = qobject_cast<QAbstractScrollArea*>(up)) {
                QCoreApplication::sendEvent(area->verticalScrollBar(), event);
                break;
            }
        }
        return true; // never the control's
    }
};

template <class Control>
void guardAll(QWidget* root, QObject* guard) {
    for (auto* control : root->findChildren<Control*>()) {
        // QScrollBar is itself a QAbstractSlider, so the slider pass finds it too. Guarding it
        // would also catch the events that the filter forwards to it.
        if (qobject_cast<QScrollBar*>(control)) continue; // scroll bars are what the wheel is for
        // The default for lists is to take the focus from the wheel itself.
        control->setFocusPolicy(Qt::StrongFocus);
        control->installEventFilter(guard);
    }
}

} // namespace

void guardWheel(QWidget* root) {
    // Owned by `root`, so the filter lives as long as the controls below it.
    auto* guard = new WheelGuard(root);
    guardAll<QComboBox>(root, guard);
    guardAll<QAbstractSpinBox>(root, guard);
    guardAll<QAbstractSlider>(root, guard);
}

void confirm(QWidget* parent, const QString& objectName, const QString& question, const QString& yes,
             std::function<void()> onYes) {
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Tallyglass"), question, QMessageBox::NoButton,
                                parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* yesButton = box->addButton(yes, QMessageBox::AcceptRole);
    yesButton->setObjectName(QStringLiteral("confirmYes"));
    auto* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setObjectName(QStringLiteral("confirmCancel"));
    // The question is the deliberate second step: Enter answers it, Escape takes it back.
    box->setDefaultButton(yesButton);
    box->setEscapeButton(cancel);
    // The box owns this connection and with it `onYes`, so whatever `onYes` captures must stay
    // valid until the box is answered. An empty `onYes` is allowed.
    QObject::connect(box, &QMessageBox::buttonClicked, box, [yesButton, onYes = std::move(onYes)](auto* clicked) {
        if (clicked == yesButton && onYes) onYes();
    });
    box->open();
}

} // namespace tg::onair
