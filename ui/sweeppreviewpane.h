// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef SWEEPPREVIEWPANE_H
#define SWEEPPREVIEWPANE_H

#include "sweeppreview.h"

#include <QRectF>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <utility>

class ElidedLabel;
class QSpinBox;
class SweepPlot;

// Shows one sweep of a recording as strips of traces over a shared time
// axis, one strip per column the sweep gives a document, or why the sweep
// cannot be shown. A line at its head names the recording and the sweep.
// It only draws what it is given: asking for a sweep is its owner's
// business, told by the signals.
class SweepPreviewPane : public QWidget
{
    Q_OBJECT

public:
    explicit SweepPreviewPane(QWidget *parent = nullptr);

    void showPreview(const SweepPreview &preview);
    // A text in place of the plot: what is being read, or why nothing is
    // shown; recording, when given, is named at the head.
    void showMessage(const QString &text, const QString &recording = QString());
    const SweepPreview &preview() const { return shown; }
    bool hasPlot() const { return !shown.strips.isEmpty(); }
    // Pixel columns the plot has room for.
    int plotWidth() const;

    // Every sweep of a recording on the scale of the widest of its sweeps
    // shown so far, rather than each on its own.
    void setSameScale(bool same);
    bool sameScale() const { return sharedScale; }

    // The line at the pane's head, unelided, and the text shown in place of
    // a plot.
    QString headline() const;
    QString messageText() const;

    // Where the plot puts things, in the pane's coordinates: a strip's
    // trace area (the rows values are drawn in; its frame lies a few rows
    // outside), the pixel column a preview column is drawn in (its centre),
    // and the row of a value in a strip.
    QRectF stripArea(int strip) const;
    double columnX(int column) const;
    double valueY(int strip, double value) const;
    QStringList stripTitles() const;
    // The values a strip's axis marks, lowest first.
    QVector<double> stripTicks(int strip) const;
    QVector<double> timeTicks() const;

signals:
    // The sweep numbered number (typed in), or steps sweeps on from the one
    // shown (the arrows, Page Up and Page Down).
    void sweepNumberChosen(qint64 number);
    void sweepStepped(int steps);
    void plotResized();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    using Range = std::pair<double, double>;
    void updateSelector();
    void updateScale();

    QSpinBox *selector = nullptr;
    ElidedLabel *title = nullptr;
    ElidedLabel *sweepInfo = nullptr;
    SweepPlot *plot = nullptr;
    SweepPreview shown;
    bool sharedScale = false;
    // The widest range of each strip among the sweeps of scaledRecording shown.
    QString scaledRecording;
    QVector<Range> widest;
};

#endif // SWEEPPREVIEWPANE_H
