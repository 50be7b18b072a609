// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SWEEPPREVIEWPANE_H
#define SWEEPPREVIEWPANE_H

#include "sweeppreview.h"

#include <QRectF>
#include <QStringList>
#include <QWidget>

class QLabel;
class QSpinBox;
class SweepPlot;

// Shows one sweep of a recording as strips of traces over a shared time
// axis, one strip per column the sweep gives a document, or why the sweep
// cannot be shown. It only draws what it is given: asking for a sweep is
// its owner's business, told by the signals.
class SweepPreviewPane : public QWidget
{
    Q_OBJECT

public:
    explicit SweepPreviewPane(QWidget *parent = nullptr);

    void showPreview(const SweepPreview &preview);
    // A text in place of the plot: what is being read, or that nothing is.
    void showMessage(const QString &text);
    const SweepPreview &preview() const { return shown; }
    bool hasPlot() const { return !shown.strips.isEmpty(); }
    // Pixel columns the plot has room for.
    int plotWidth() const;

    // Where the plot puts things, in the pane's coordinates: a strip's
    // trace area, a column's x and a value's y in a strip.
    QRectF stripArea(int strip) const;
    double columnX(int column) const;
    double valueY(int strip, double value) const;
    QStringList stripTitles() const;

signals:
    // The sweep numbered number (typed in), or steps sweeps on from the one
    // shown (the arrows, Page Up and Page Down).
    void sweepNumberChosen(qint64 number);
    void sweepStepped(int steps);
    void plotResized();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateSelector();

    QSpinBox *selector = nullptr;
    QLabel *sweepInfo = nullptr;
    SweepPlot *plot = nullptr;
    SweepPreview shown;
};

#endif // SWEEPPREVIEWPANE_H
