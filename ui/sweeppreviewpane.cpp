// SPDX-License-Identifier: GPL-3.0-or-later
#include "sweeppreviewpane.h"

#include "conversionlines.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

// A strip of digital inputs is a thin band: 0 at its foot, 1 at its head.
constexpr int digitalTraceHeight = 12;
constexpr int smallestTraceHeight = 8;
constexpr int spacing = 4;

QString rangeText(double value)
{
    return QString::number(value, 'g', 5);
}

// The range a strip's trace spans; a flat trace gets a band around it.
std::pair<double, double> rangeOf(const PreviewStrip &strip)
{
    if (strip.kind == PreviewStrip::Digital)
        return {0.0, 1.0};
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (int column = 0; column < strip.minima.size(); ++column) {
        if (std::isfinite(strip.minima[column]))
            low = std::min(low, strip.minima[column]);
        if (std::isfinite(strip.maxima[column]))
            high = std::max(high, strip.maxima[column]);
    }
    if (!(low <= high))
        return {-1.0, 1.0};
    if (low == high) {
        const double band = low == 0.0 ? 1.0 : std::abs(low) * 0.1;
        return {low - band, high + band};
    }
    return {low, high};
}

QString timeTitle()
{
    return QStringLiteral("Time (s)");
}

QString titleOf(const PreviewStrip &strip)
{
    if (strip.kind == PreviewStrip::Digital)
        return strip.name;
    return strip.name + QStringLiteral(" (") + strip.units + QStringLiteral(")");
}

// A step of 1, 2 or 5 times a power of ten giving about count ticks.
double tickStep(double span, int count)
{
    const double raw = span / std::max(1, count);
    const double power = std::pow(10.0, std::floor(std::log10(raw)));
    for (const double factor : {1.0, 2.0, 5.0}) {
        if (factor * power >= raw)
            return factor * power;
    }
    return 10.0 * power;
}

} // namespace

// Numbers the sweeps as the recording does; its arrows ask for the next
// sweep rather than the next number, since numbers may have gaps.
class SweepSelector : public QSpinBox
{
public:
    explicit SweepSelector(QWidget *parent)
        : QSpinBox(parent)
    {
    }
    std::function<void(int)> stepped;
    bool canGoDown = false;
    bool canGoUp = false;

    void stepBy(int steps) override
    {
        if (stepped)
            stepped(steps);
    }

protected:
    StepEnabled stepEnabled() const override
    {
        StepEnabled enabled = StepNone;
        if (canGoDown)
            enabled |= StepDownEnabled;
        if (canGoUp)
            enabled |= StepUpEnabled;
        return enabled;
    }
};

class SweepPlot : public QWidget
{
public:
    explicit SweepPlot(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("sweepPlot"));
        setMinimumSize(120, 80);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void setPreview(const SweepPreview *shownPreview, const QString &text)
    {
        preview = shownPreview;
        message = text;
        update();
    }

    // The trace areas of the strips and the span of the time axis.
    struct Geometry
    {
        QVector<QRectF> areas;
        QRectF plot;
    };

    Geometry geometryFor() const
    {
        Geometry result;
        if (!preview || preview->strips.isEmpty())
            return result;
        const QFontMetrics metrics(font());
        int gutter = metrics.horizontalAdvance(timeTitle());
        for (const PreviewStrip &strip : preview->strips) {
            const auto range = rangeOf(strip);
            if (strip.kind == PreviewStrip::Digital)
                gutter = std::max(gutter, metrics.horizontalAdvance(strip.name));
            else
                gutter = std::max({gutter, metrics.horizontalAdvance(rangeText(range.first)),
                                   metrics.horizontalAdvance(rangeText(range.second))});
        }
        gutter = std::min(gutter + 2 * spacing, width() / 3);
        const int axis = metrics.height() + 3 * spacing;
        const QRectF plot(gutter, spacing, std::max(1, width() - gutter - 2 * spacing),
                          std::max(1, height() - spacing - axis));
        // Analog and stimulus strips share what the thin digital ones leave,
        // each under a line for its title.
        int wide = 0;
        int thin = 0;
        for (const PreviewStrip &strip : preview->strips)
            (strip.kind == PreviewStrip::Digital ? thin : wide)++;
        const double thinHeight = digitalTraceHeight + spacing;
        const double titleHeight = metrics.height();
        const double left = plot.height() - thin * thinHeight - wide * (titleHeight + spacing);
        const double wideHeight = wide > 0 ? std::max<double>(smallestTraceHeight, left / wide) : 0.0;
        double top = plot.top();
        for (const PreviewStrip &strip : preview->strips) {
            if (strip.kind == PreviewStrip::Digital) {
                result.areas << QRectF(plot.left(), top, plot.width(), digitalTraceHeight);
                top += thinHeight;
            } else {
                result.areas << QRectF(plot.left(), top + titleHeight, plot.width(), wideHeight);
                top += titleHeight + wideHeight + spacing;
            }
        }
        result.plot = QRectF(plot.left(), plot.top(), plot.width(), top - plot.top());
        return result;
    }

    double columnX(const Geometry &geometry, int column) const
    {
        const int columns = std::max(1, preview->columns());
        return geometry.plot.left() + (column + 0.5) * geometry.plot.width() / columns;
    }

    double valueY(const QRectF &area, const PreviewStrip &strip, double value) const
    {
        const auto range = rangeOf(strip);
        const double fraction = (value - range.first) / (range.second - range.first);
        return area.bottom() - fraction * (area.height() - 1);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor base = palette().color(QPalette::Base);
        const QColor text = palette().color(QPalette::Text);
        painter.fillRect(rect(), base);
        painter.setPen(text);
        if (!preview || preview->strips.isEmpty()) {
            painter.drawText(rect().adjusted(2 * spacing, 2 * spacing, -2 * spacing, -2 * spacing),
                             Qt::AlignCenter | Qt::TextWordWrap, message);
            return;
        }
        const Geometry geometry = geometryFor();
        drawTimeAxis(painter, geometry, text);
        // Traces that stand out on a dark palette as on a light one.
        const bool dark = base.lightness() < 128;
        for (int index = 0; index < preview->strips.size(); ++index)
            drawStrip(painter, preview->strips[index], geometry.areas[index], dark, text);
    }

private:
    void drawStrip(QPainter &painter, const PreviewStrip &strip, const QRectF &area, bool dark,
                   const QColor &text) const
    {
        const QFontMetrics metrics(font());
        QColor faint = text;
        faint.setAlpha(60);
        painter.setPen(faint);
        painter.drawRect(area.adjusted(0, 0, -1, -1));
        painter.setPen(text);
        const double gutterRight = area.left() - spacing;
        if (strip.kind == PreviewStrip::Digital) {
            painter.drawText(QRectF(0, area.top(), gutterRight, area.height()), Qt::AlignRight | Qt::AlignVCenter,
                             metrics.elidedText(strip.name, Qt::ElideRight, int(gutterRight)));
        } else {
            const auto range = rangeOf(strip);
            painter.drawText(QRectF(area.left(), area.top() - metrics.height(), area.width(), metrics.height()),
                             Qt::AlignLeft | Qt::AlignBottom,
                             metrics.elidedText(titleOf(strip), Qt::ElideRight, int(area.width())));
            painter.drawText(QRectF(0, area.top(), gutterRight, metrics.height()), Qt::AlignRight | Qt::AlignTop,
                             rangeText(range.second));
            painter.drawText(QRectF(0, area.bottom() - metrics.height(), gutterRight, metrics.height()),
                             Qt::AlignRight | Qt::AlignBottom, rangeText(range.first));
        }
        QColor trace;
        switch (strip.kind) {
        case PreviewStrip::Analog:
            trace = dark ? QColor(0x8c, 0xc4, 0xff) : QColor(0x00, 0x4c, 0xb4);
            break;
        case PreviewStrip::Digital:
            trace = dark ? QColor(0x7d, 0xe0, 0x8a) : QColor(0x1a, 0x7f, 0x2a);
            break;
        case PreviewStrip::Stimulus:
            trace = dark ? QColor(0xff, 0xb8, 0x5c) : QColor(0xb3, 0x50, 0x00);
            break;
        }
        painter.setPen(QPen(trace, 1));
        painter.save();
        painter.setClipRect(area);
        const int columns = strip.minima.size();
        double previousLow = 0.0;
        double previousHigh = 0.0;
        for (int column = 0; column < columns; ++column) {
            const double low = strip.minima[column];
            const double high = strip.maxima[column];
            const double x = std::floor(columnXIn(area, column)) + 0.5;
            double top = valueY(area, strip, high);
            double bottom = valueY(area, strip, low);
            // Joined to the column before, so that a steep edge is no gap.
            if (column > 0) {
                top = std::min(top, valueY(area, strip, previousLow));
                bottom = std::max(bottom, valueY(area, strip, previousHigh));
                const double previousX = std::floor(columnXIn(area, column - 1)) + 0.5;
                if (x - previousX > 1.0) {
                    const double from = valueY(area, strip, (previousLow + previousHigh) / 2);
                    const double to = valueY(area, strip, (low + high) / 2);
                    painter.drawLine(QPointF(previousX, from), QPointF(x, to));
                }
            }
            painter.drawLine(QPointF(x, std::floor(top) + 0.5), QPointF(x, std::floor(bottom) + 0.5));
            previousLow = low;
            previousHigh = high;
        }
        painter.restore();
    }

    double columnXIn(const QRectF &area, int column) const
    {
        return area.left() + (column + 0.5) * area.width() / std::max(1, preview->columns());
    }

    void drawTimeAxis(QPainter &painter, const Geometry &geometry, const QColor &text) const
    {
        const QFontMetrics metrics(font());
        const QRectF &plot = geometry.plot;
        const double start = preview->columnTime(0);
        const double end = preview->columnTime(preview->columns());
        const double span = end - start;
        if (!(span > 0))
            return;
        const double y = plot.bottom() + spacing;
        painter.setPen(text);
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00.0000"));
        const double step = tickStep(span, std::max(2, int(plot.width() / (labelWidth + 3 * spacing))));
        for (double tick = std::ceil(start / step) * step; tick <= end; tick += step) {
            const double x = plot.left() + (tick - start) / span * plot.width();
            painter.drawLine(QPointF(x, y), QPointF(x, y + spacing));
            // Rounded to the step, so that 0.30000000000000004 shows as 0.3.
            const QString label = QString::number(std::round(tick / step) * step, 'g', 10);
            // Within the pane at its right end.
            const int textWidth = metrics.horizontalAdvance(label);
            const double left = std::min(x - textWidth / 2.0, double(width() - textWidth - 1));
            painter.drawText(QRectF(left, y + spacing, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                             label);
        }
        painter.drawText(QRectF(0, y + spacing, plot.left() - spacing, metrics.height()), Qt::AlignRight | Qt::AlignTop,
                         QStringLiteral("Time (s)"));
    }

    const SweepPreview *preview = nullptr;
    QString message;
};

SweepPreviewPane::SweepPreviewPane(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("previewPane"));
    setAutoFillBackground(true);
    auto *selectorLabel = new QLabel(tr("S&weep:"), this);
    auto *sweepSelector = new SweepSelector(this);
    selector = sweepSelector;
    selector->setObjectName(QStringLiteral("sweepSelector"));
    selector->setKeyboardTracking(false);
    selector->setRange(0, std::numeric_limits<int>::max());
    selector->setEnabled(false);
    selector->setToolTip(tr("The sweep shown, numbered as in the recording (Page Up, Page Down)"));
    selectorLabel->setBuddy(selector);
    sweepSelector->stepped = [this](int steps) { emit sweepStepped(steps); };
    connect(selector, &QSpinBox::editingFinished, this, [this] {
        if (hasPlot() && selector->value() != shown.number)
            emit sweepNumberChosen(selector->value());
    });
    sweepInfo = new QLabel(this);
    sweepInfo->setObjectName(QStringLiteral("sweepInfo"));
    sweepInfo->setTextFormat(Qt::PlainText);
    sweepInfo->setMinimumWidth(0);
    sweepInfo->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    plot = new SweepPlot(this);

    auto *header = new QHBoxLayout;
    header->addWidget(selectorLabel);
    header->addWidget(selector);
    header->addWidget(sweepInfo, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing, spacing, spacing, spacing);
    layout->addLayout(header);
    layout->addWidget(plot, 1);
    showMessage(tr("No recording to preview yet: convert one, or click a file's line."));
}

void SweepPreviewPane::showPreview(const SweepPreview &preview)
{
    shown = preview;
    plot->setPreview(&shown, printableLine(preview.failure));
    updateSelector();
}

void SweepPreviewPane::showMessage(const QString &text)
{
    shown = SweepPreview();
    plot->setPreview(&shown, text);
    updateSelector();
}

void SweepPreviewPane::updateSelector()
{
    auto *sweepSelector = static_cast<SweepSelector *>(selector);
    const bool plotted = hasPlot();
    sweepSelector->canGoDown = plotted && shown.position > 0;
    sweepSelector->canGoUp = plotted && shown.position + 1 < shown.sweepCount;
    selector->setEnabled(plotted);
    const QSignalBlocker blocker(selector);
    if (!plotted) {
        selector->clear();
        sweepInfo->setText(QString());
        return;
    }
    const qint64 number = shown.number >= 0 ? shown.number : shown.position + 1;
    selector->setValue(int(std::min<qint64>(number, std::numeric_limits<int>::max())));
    QString info = tr("%1 of %2: %3").arg(shown.position + 1).arg(shown.sweepCount).arg(printableLine(shown.name));
    if (std::isfinite(shown.startTime))
        info += tr(", started at %1 s").arg(QString::number(shown.startTime, 'g', 10));
    sweepInfo->setText(info);
    sweepInfo->setToolTip(printableName(shown.recording) + QStringLiteral(": ") + info);
}

void SweepPreviewPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit plotResized();
}

int SweepPreviewPane::plotWidth() const
{
    // The gutter takes about a fifth; asking for a few columns more costs
    // nothing visible.
    return std::max(1, plot->width());
}

QRectF SweepPreviewPane::stripArea(int strip) const
{
    const SweepPlot::Geometry geometry = plot->geometryFor();
    if (strip < 0 || strip >= geometry.areas.size())
        return QRectF();
    return geometry.areas[strip].translated(plot->pos());
}

double SweepPreviewPane::columnX(int column) const
{
    const SweepPlot::Geometry geometry = plot->geometryFor();
    return plot->columnX(geometry, column) + plot->x();
}

double SweepPreviewPane::valueY(int strip, double value) const
{
    const QRectF area = stripArea(strip);
    return plot->valueY(area.translated(-plot->pos()), shown.strips.value(strip), value) + plot->y();
}

QStringList SweepPreviewPane::stripTitles() const
{
    QStringList titles;
    for (const PreviewStrip &strip : shown.strips)
        titles << titleOf(strip);
    return titles;
}
