/*
 * Turns Qt events into the callback style of the form library. Each Connect or Anchor call creates
 * a small event filter object parented to the widget, so the filter is deleted with the widget.
 * The click, key, mouse-down and focus filters watch the widget itself. The anchor filter watches
 * the parent's resize events and moves the widget. SetTimerEnabled only starts or stops a timer.
 */
#include "FormEvents.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <QWidget>

namespace {

class MouseDownFilter : public QObject
{
public:
    MouseDownFilter(QWidget *w, std::function<void(QMouseEvent *)> h) : QObject(w), handler(std::move(h)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            handler(static_cast<QMouseEvent *>(event));
        // False lets the press go on to the widget after the handler has seen it.
        return false;
    }

private:
    std::function<void(QMouseEvent *)> handler;
};

class ClickFilter : public QObject
{
public:
    ClickFilter(QWidget *w, std::function<void()> h) : QObject(w), widget(w), handler(std::move(h)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            // A press with any other button clears the flag, so a right press followed by a left
            // release is no click. A double click counts as a press, so a quick second click is
            // still seen.
            pressed = static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
            return true;
        case QEvent::MouseButtonRelease: {
            auto *me = static_cast<QMouseEvent *>(event);
            // The release must land inside the widget's own rect: pressing, dragging off and
            // letting go outside cancels the click.
            bool click = pressed && me->button() == Qt::LeftButton && widget->rect().contains(me->position().toPoint());
            pressed = false;
            if (click && widget->isEnabled())
                handler();
            return true;
        }
        default:
            return false;
        }
    }

private:
    QWidget *widget;
    std::function<void()> handler;
    bool pressed = false;
};

class KeyPressFilter : public QObject
{
public:
    KeyPressFilter(QWidget *w, std::function<void(QChar &)> h) : QObject(w), handler(std::move(h)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The changed event sent below passes through this same filter; without the resending flag
        // it would reach the handler a second time.
        if (event->type() != QEvent::KeyPress || resending)
            return false;
        auto *ke = static_cast<QKeyEvent *>(event);
        // Tab carries a character but moves the focus: a filter that drops it would keep the focus here.
        if (ke->text().isEmpty() || ke->key() == Qt::Key_Tab || ke->key() == Qt::Key_Backtab)
            return false;
        // Only the first character of the event's text reaches the handler.
        QChar original = ke->text().at(0);
        // Shortcuts (Ctrl+A, Ctrl+C, Ctrl+V ...) carry a character but type nothing: the box's own
        // handling selects, copies and pastes. Ctrl with Alt is AltGr on some keyboards, which types.
        const Qt::KeyboardModifiers mods = ke->modifiers();
        if ((mods & (Qt::ControlModifier | Qt::MetaModifier)) && !(mods & Qt::AltModifier))
            return false;
        QChar key = original;
        handler(key);
        // An unchanged character lets the original event through untouched.
        if (key == original)
            return false;
        // A null character drops the key: true is returned and nothing is sent in its place.
        if (!key.isNull()) {
            // A changed character reaches the widget in place of the typed one.
            QKeyEvent changed(QEvent::KeyPress, 0, ke->modifiers(), QString(key), ke->isAutoRepeat());
            resending = true;
            QCoreApplication::sendEvent(watched, &changed);
            resending = false;
        }
        return true;
    }

private:
    std::function<void(QChar &)> handler;
    bool resending = false;
};

class ExitFilter : public QObject
{
public:
    ExitFilter(QWidget *w, std::function<void()> h) : QObject(w), handler(std::move(h)) {}

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        // False leaves the widget to handle its own loss of focus as well.
        if (event->type() == QEvent::FocusOut)
            handler();
        return false;
    }

private:
    std::function<void()> handler;
};

class AnchorFilter : public QObject
{
public:
    AnchorFilter(QWidget *w, int gap, bool bottom) : QObject(w), widget(w), gap(gap), bottom(bottom) {}

    void Place()
    {
        QWidget *parent = widget->parentWidget();
        // A widget without a parent has no edge to keep a distance from.
        if (!parent)
            return;
        // Example: a parent 300 high, gap 10 and a widget 40 high put the widget's top at 250; x
        // stays as it was.
        if (bottom)
            widget->move(widget->x(), parent->height() - gap - widget->height());
        else
            widget->move(parent->width() - gap - widget->width(), widget->y());
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize)
            Place();
        return false;
    }

private:
    QWidget *widget;
    int gap;
    bool bottom;
};

} // namespace

void ConnectMouseDown(QWidget *widget, std::function<void(QMouseEvent *)> handler)
{
    widget->installEventFilter(new MouseDownFilter(widget, std::move(handler)));
}

void ConnectClick(QWidget *widget, std::function<void()> handler)
{
    widget->installEventFilter(new ClickFilter(widget, std::move(handler)));
}

void ConnectKeyPress(QWidget *widget, std::function<void(QChar &)> handler)
{
    widget->installEventFilter(new KeyPressFilter(widget, std::move(handler)));
}

void ConnectExit(QWidget *widget, std::function<void()> handler)
{
    widget->installEventFilter(new ExitFilter(widget, std::move(handler)));
}

namespace {

void Anchor(QWidget *widget, int gap, bool bottom)
{
    QWidget *parent = widget->parentWidget();
    if (!parent)
        return;
    auto *anchor = new AnchorFilter(widget, gap, bottom);
    // The filter is parented to the widget but watches the parent. Deleting the widget deletes the
    // filter, and Qt then drops it from the parent's filters.
    parent->installEventFilter(anchor);
    // The first placement happens at once, before any resize arrives.
    anchor->Place();
}

} // namespace

void AnchorRight(QWidget *widget, int rightGap)
{
    Anchor(widget, rightGap, false);
}

void AnchorBottom(QWidget *widget, int bottomGap)
{
    Anchor(widget, bottomGap, true);
}

void SetTimerEnabled(QTimer *timer, bool on)
{
    if (!on)
        timer->stop();
    else if (!timer->isActive())
        timer->start();
}
