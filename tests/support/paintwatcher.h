// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef PAINTWATCHER_H
#define PAINTWATCHER_H

#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>

// Calls back on every paint of a widget.
class PaintWatcher : public QObject
{
public:
    // The watcher gets no parent here and does not own the widget, so the caller must keep it
    // alive for as long as paints should be counted.
    PaintWatcher(QWidget *widget, std::function<void()> onPaint)
        : onPaint(std::move(onPaint))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            onPaint();
        // Returning false lets every event, paints included, go on to the widget, so watching
        // never changes what it draws.
        return false;
    }

private:
    std::function<void()> onPaint;
};

#endif // PAINTWATCHER_H
