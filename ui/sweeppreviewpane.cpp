// SPDX-License-Identifier: GPL-3.0-or-later
#include "sweeppreviewpane.h"

#include "conversionlines.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace {

using Range = std::pair<double, double>;

// A strip of digital inputs is a thin band: 0 at its foot, 1 at its head.
constexpr int digitalTraceHeight = 12;
constexpr int smallestTraceHeight = 8;
constexpr int spacing = 4;
// Rows left free above and below a trace, so that a value at either end
// of the range (a baseline at 0, a digital line) never lies on the frame.
constexpr int headroom = 3;

// The smallest and largest finite value of a strip; low > high when it has none.
Range dataRange(const PreviewStrip &strip)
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
    return {low, high};
}

// The range a strip is drawn over; a flat trace gets a band around it.
Range drawnRange(Range range)
{
    if (!(range.first <= range.second))
        return {-1.0, 1.0};
    if (range.first == range.second) {
        const double band = range.first == 0.0 ? 1.0 : std::abs(range.first) * 0.1;
        return {range.first - band, range.second + band};
    }
    return range;
}

Range unite(Range a, Range b)
{
    return {std::min(a.first, b.first), std::max(a.second, b.second)};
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

// Round marks on an axis: multiples of a step of 1, 2 or 5 times a power of
// ten, about count of them over the span, 0 among them when it is in range.
struct Ticks
{
    QVector<double> values;
    int decimals = 0;

    QString label(double value) const { return shortNumber(value, decimals); }
};

Ticks ticksOver(Range range, int count)
{
    Ticks ticks;
    const double span = range.second - range.first;
    if (!(span > 0) || !std::isfinite(span))
        return ticks;
    const double raw = span / std::max(1, count);
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    int factor = 0;
    const double factors[] = {1.0, 2.0, 5.0};
    while (factor < 3 && factors[factor] * power < raw)
        ++factor;
    if (factor == 3) {
        factor = 0;
        power *= 10.0;
    }
    // Smaller steps until at least two marks fall in the range.
    for (int tries = 0; tries < 4; ++tries) {
        const double step = factors[factor] * power;
        // Whole multiples, so that 0 is exactly 0 and 0.3 is not 0.30000000000000004.
        const double first = std::ceil(range.first / step - 1e-9);
        const double last = std::floor(range.second / step + 1e-9);
        ticks.values.clear();
        for (double k = first; k <= last; ++k)
            ticks.values << (k == 0.0 ? 0.0 : k * step);
        ticks.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
        if (ticks.values.size() >= 2)
            break;
        if (--factor < 0) {
            factor = 2;
            power /= 10.0;
        }
    }
    return ticks;
}

// The preview's columns over the pixel columns of a trace: each pixel shows
// the columns that start in it, and a column wider than a pixel is drawn
// over every pixel it covers. Every pixel shows at least one column, and
// each column belongs to one run of pixels, so that a step is one column.
struct ColumnMap
{
    qint64 columns = 1;
    qint64 pixels = 1;

    int first(int pixel) const { return int(pixel * columns / pixels); }
    int last(int pixel) const { return std::max(first(pixel), int((pixel + 1) * columns / pixels) - 1); }
    // The first pixel that shows column.
    int pixelOf(int column) const
    {
        const auto ceilDivision = [](qint64 a, qint64 b) { return (a + b - 1) / b; };
        return int(std::min(ceilDivision(column * pixels, columns), ceilDivision((column + 1) * pixels, columns) - 1));
    }
};

QColor traceColour(PreviewStrip::Kind kind, bool dark)
{
    switch (kind) {
    case PreviewStrip::Digital:
        return dark ? QColor(0x7d, 0xe0, 0x8a) : QColor(0x1a, 0x7f, 0x2a);
    case PreviewStrip::Stimulus:
        return dark ? QColor(0xff, 0xb8, 0x5c) : QColor(0xb3, 0x50, 0x00);
    case PreviewStrip::Analog:
        break;
    }
    return dark ? QColor(0x8c, 0xc4, 0xff) : QColor(0x00, 0x4c, 0xb4);
}

// What the sweep box shows of a sweep: its number, or its place among the
// sweeps when its name has none.
int boxValue(const SweepPreview &preview)
{
    const qint64 value = preview.number >= 0 ? preview.number : preview.position + 1;
    return int(std::min<qint64>(value, std::numeric_limits<int>::max()));
}

} // namespace

// A label that shows as much of its text as fits, with an ellipsis where
// the rest would be, and the whole text as its tooltip.
class ElidedLabel : public QLabel
{
public:
    ElidedLabel(Qt::TextElideMode mode, QWidget *parent)
        : QLabel(parent)
        , mode(mode)
    {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(0);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    void setFullText(const QString &text)
    {
        full = text;
        setToolTip(text);
        elide();
    }
    const QString &fullText() const { return full; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full, mode, std::max(0, contentsRect().width()))); }

    Qt::TextElideMode mode;
    QString full;
};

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

    // ranges: the range each strip is drawn over.
    void setPreview(const SweepPreview *shownPreview, const QVector<Range> &stripRanges, const QString &text)
    {
        preview = shownPreview;
        ranges = stripRanges;
        message = text;
        update();
    }

    struct Strip
    {
        // The frame, and inside it the rows and columns of the trace.
        QRect frame;
        QRect trace;
        Range range;
        Ticks ticks;
    };
    struct Geometry
    {
        QVector<Strip> strips;
        // The time axis: its line's row and its span in time.
        int axisY = 0;
        Range time;
        Ticks timeTicks;
    };

    Geometry geometryFor() const
    {
        Geometry result;
        if (!preview || preview->strips.isEmpty())
            return result;
        const QFontMetrics metrics(font());
        const int line = metrics.height();
        const int axis = line + 3 * spacing;
        const int top = spacing;
        const int available = height() - top - axis;
        // Analog and stimulus strips share what the thin digital ones leave,
        // each under a line for its title.
        int wide = 0;
        int thin = 0;
        for (const PreviewStrip &strip : preview->strips)
            (strip.kind == PreviewStrip::Digital ? thin : wide)++;
        const int frameRows = 2 * headroom + 2;
        const int thinFrame = digitalTraceHeight + frameRows;
        const int left = available - thin * (thinFrame + spacing) - wide * (line + spacing);
        const int wideFrame = wide > 0 ? std::max(smallestTraceHeight + frameRows, left / wide) : 0;

        int gutter = metrics.horizontalAdvance(timeTitle());
        int y = top;
        for (int index = 0; index < preview->strips.size(); ++index) {
            const PreviewStrip &strip = preview->strips[index];
            Strip placed;
            placed.range = ranges.value(index, drawnRange(dataRange(strip)));
            if (strip.kind == PreviewStrip::Digital) {
                placed.frame = QRect(0, y, 1, thinFrame);
                y += thinFrame + spacing;
                gutter = std::max(gutter, metrics.horizontalAdvance(strip.name));
            } else {
                placed.frame = QRect(0, y + line, 1, wideFrame);
                y += line + wideFrame + spacing;
                const int rows = wideFrame - frameRows;
                placed.ticks = ticksOver(placed.range, std::max(3, rows / (2 * line)));
                for (const double value : qAsConst(placed.ticks.values))
                    gutter = std::max(gutter, metrics.horizontalAdvance(placed.ticks.label(value)));
            }
            result.strips << placed;
        }
        gutter = std::min(gutter + 2 * spacing, width() / 3);
        const int frameWidth = std::max(3, width() - gutter - 2 * spacing);
        for (Strip &strip : result.strips) {
            strip.frame.setLeft(gutter);
            strip.frame.setWidth(frameWidth);
            strip.trace = strip.frame.adjusted(1, 1 + headroom, -1, -1 - headroom);
        }
        result.axisY = y;
        const double rate = preview->sampleRate > 0 ? preview->sampleRate : 1.0;
        result.time = {double(preview->firstSample) / rate, double(preview->firstSample + preview->samples) / rate};
        const int labelWidth = metrics.horizontalAdvance(QStringLiteral("00.0000"));
        result.timeTicks = ticksOver(result.time,
                                     std::max(2, result.strips.first().trace.width() / (labelWidth + 3 * spacing)));
        return result;
    }

    const QString &messageText() const { return message; }

    static ColumnMap columnMap(const Strip &strip, qint64 columns)
    {
        return ColumnMap{std::max<qint64>(1, columns), std::max<qint64>(1, strip.trace.width())};
    }

    // The row of value in a strip, before rounding to a pixel.
    static double rowOf(const Strip &strip, double value)
    {
        const double fraction = (strip.range.second - value) / (strip.range.second - strip.range.first);
        return strip.trace.top() + fraction * (strip.trace.height() - 1);
    }

    static int pixelRow(const Strip &strip, double value)
    {
        const double row = std::floor(rowOf(strip, value) + 0.5);
        if (!(row >= strip.trace.top()))
            return strip.trace.top();
        return int(std::min<double>(row, strip.trace.bottom()));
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
            drawStrip(painter, preview->strips[index], geometry.strips[index], dark, text);
    }

private:
    void drawStrip(QPainter &painter, const PreviewStrip &values, const Strip &strip, bool dark,
                   const QColor &text) const
    {
        const QFontMetrics metrics(font());
        QColor faint = text;
        faint.setAlpha(60);
        const QRect &frame = strip.frame;
        // Whole pixels, drawn alike on every platform.
        painter.fillRect(QRect(frame.left(), frame.top(), frame.width(), 1), faint);
        painter.fillRect(QRect(frame.left(), frame.bottom(), frame.width(), 1), faint);
        painter.fillRect(QRect(frame.left(), frame.top() + 1, 1, frame.height() - 2), faint);
        painter.fillRect(QRect(frame.right(), frame.top() + 1, 1, frame.height() - 2), faint);
        painter.setPen(text);
        const int gutterRight = frame.left() - spacing;
        if (values.kind == PreviewStrip::Digital) {
            painter.drawText(QRect(0, frame.top(), gutterRight, frame.height()), Qt::AlignRight | Qt::AlignVCenter,
                             metrics.elidedText(values.name, Qt::ElideRight, gutterRight));
        } else {
            painter.drawText(QRect(frame.left(), frame.top() - metrics.height(), frame.width(), metrics.height()),
                             Qt::AlignLeft | Qt::AlignBottom,
                             metrics.elidedText(titleOf(values), Qt::ElideRight, frame.width()));
            drawValueTicks(painter, strip, faint);
        }
        const QColor trace = traceColour(values.kind, dark);
        const ColumnMap map = columnMap(strip, values.minima.size());
        const int columns = std::min(values.minima.size(), values.maxima.size());
        bool joined = false;
        int previousTop = 0;
        int previousBottom = 0;
        for (int pixel = 0; pixel < strip.trace.width() && columns > 0; ++pixel) {
            double low = std::numeric_limits<double>::infinity();
            double high = -low;
            for (int column = map.first(pixel); column <= std::min(map.last(pixel), columns - 1); ++column) {
                if (std::isfinite(values.minima[column]))
                    low = std::min(low, values.minima[column]);
                if (std::isfinite(values.maxima[column]))
                    high = std::max(high, values.maxima[column]);
            }
            if (!(low <= high)) {
                joined = false;
                continue;
            }
            const int top = pixelRow(strip, high);
            const int bottom = pixelRow(strip, low);
            // Reaching to the column before, so that a steep edge is one
            // unbroken column and a noisy baseline no dashed line.
            const int from = joined ? std::min(top, previousBottom) : top;
            const int to = joined ? std::max(bottom, previousTop) : bottom;
            painter.fillRect(QRect(strip.trace.left() + pixel, from, 1, to - from + 1), trace);
            previousTop = top;
            previousBottom = bottom;
            joined = true;
        }
    }

    void drawValueTicks(QPainter &painter, const Strip &strip, const QColor &faint) const
    {
        const QFontMetrics metrics(font());
        const int gutterRight = strip.frame.left() - spacing;
        int labelTop = std::numeric_limits<int>::max();
        // From the foot up, leaving out a label that would cover the one below.
        for (int index = 0; index < strip.ticks.values.size(); ++index) {
            const double value = strip.ticks.values[index];
            const int row = pixelRow(strip, value);
            painter.fillRect(QRect(strip.frame.left() - spacing, row, spacing, 1), painter.pen().color());
            if (value == 0.0 && strip.ticks.values.size() > 1)
                painter.fillRect(QRect(strip.trace.left(), row, strip.trace.width(), 1), faint);
            const QRect label(0, row - metrics.height() / 2, gutterRight - 2, metrics.height());
            if (label.bottom() >= labelTop)
                continue;
            painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, strip.ticks.label(value));
            labelTop = label.top();
        }
    }

    void drawTimeAxis(QPainter &painter, const Geometry &geometry, const QColor &text) const
    {
        const QFontMetrics metrics(font());
        const QRect &trace = geometry.strips.first().trace;
        const double span = geometry.time.second - geometry.time.first;
        if (!(span > 0))
            return;
        const int y = geometry.axisY;
        painter.fillRect(QRect(trace.left(), y, trace.width(), 1), text);
        int labelRight = std::numeric_limits<int>::min();
        for (const double tick : geometry.timeTicks.values) {
            const int x = trace.left()
                        + std::min(trace.width() - 1, int((tick - geometry.time.first) / span * trace.width()));
            painter.fillRect(QRect(x, y, 1, spacing), text);
            const QString label = geometry.timeTicks.label(tick);
            // Within the pane at its right end, and never over the label before.
            const int textWidth = metrics.horizontalAdvance(label);
            const int left = std::min(x - textWidth / 2, width() - textWidth - 1);
            if (left <= labelRight + spacing)
                continue;
            painter.drawText(QRect(left, y + spacing, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignTop,
                             label);
            labelRight = left + textWidth;
        }
        painter.drawText(QRect(0, y + spacing, trace.left() - 2 * spacing, metrics.height()),
                         Qt::AlignRight | Qt::AlignTop, timeTitle());
    }

    const SweepPreview *preview = nullptr;
    QVector<Range> ranges;
    QString message;
};

SweepPreviewPane::SweepPreviewPane(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("previewPane"));
    setAutoFillBackground(true);
    // Clicked, it takes the keys: Page Up and Page Down then change the sweep.
    setFocusPolicy(Qt::ClickFocus);
    title = new ElidedLabel(Qt::ElideMiddle, this);
    title->setObjectName(QStringLiteral("previewTitle"));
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
        const int value = selector->value();
        if (!hasPlot() || value == boxValue(shown))
            return;
        // A sweep whose name has no number shows its place, and a place is
        // what was typed over it.
        if (shown.number >= 0)
            emit sweepNumberChosen(value);
        else
            emit sweepStepped(value - (shown.position + 1));
    });
    sweepInfo = new ElidedLabel(Qt::ElideRight, this);
    sweepInfo->setObjectName(QStringLiteral("sweepInfo"));
    plot = new SweepPlot(this);

    auto *header = new QHBoxLayout;
    header->addWidget(selectorLabel);
    header->addWidget(selector);
    header->addWidget(sweepInfo, 1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(spacing, spacing, spacing, spacing);
    layout->addWidget(title);
    layout->addLayout(header);
    layout->addWidget(plot, 1);
    showMessage(tr("No recording to preview yet: convert one, or click a file's line."));
}

void SweepPreviewPane::showPreview(const SweepPreview &preview)
{
    shown = preview;
    if (preview.recording != scaledRecording || widest.size() != preview.strips.size()) {
        scaledRecording = preview.recording;
        widest.clear();
        for (const PreviewStrip &strip : preview.strips)
            widest << dataRange(strip);
    } else {
        for (int index = 0; index < preview.strips.size(); ++index)
            widest[index] = unite(widest[index], dataRange(preview.strips[index]));
    }
    updateScale();
    updateSelector();
}

void SweepPreviewPane::showMessage(const QString &text, const QString &recording)
{
    shown = SweepPreview();
    shown.recording = recording;
    plot->setPreview(&shown, {}, text);
    updateSelector();
}

void SweepPreviewPane::setSameScale(bool same)
{
    sharedScale = same;
    updateScale();
}

void SweepPreviewPane::updateScale()
{
    if (!hasPlot())
        return;
    QVector<Range> ranges;
    for (int index = 0; index < shown.strips.size(); ++index)
        ranges << drawnRange(sharedScale ? widest.value(index) : dataRange(shown.strips[index]));
    plot->setPreview(&shown, ranges, printableLine(shown.failure));
}

void SweepPreviewPane::updateSelector()
{
    auto *sweepSelector = static_cast<SweepSelector *>(selector);
    const bool plotted = hasPlot();
    sweepSelector->canGoDown = plotted && shown.position > 0;
    sweepSelector->canGoUp = plotted && shown.position + 1 < shown.sweepCount;
    selector->setEnabled(plotted);
    const QSignalBlocker blocker(selector);
    const QString name = shown.recording.isEmpty() ? QString() : printableName(shown.recording);
    if (!plotted) {
        selector->clear();
        sweepInfo->setFullText(QString());
        title->setFullText(name);
        return;
    }
    selector->setValue(boxValue(shown));
    sweepInfo->setFullText(
        tr("%1 of %2: %3").arg(shown.position + 1).arg(shown.sweepCount).arg(printableLine(shown.name)));
    QString head = tr("%1: sweep %2 of %3").arg(name).arg(shown.position + 1).arg(shown.sweepCount);
    if (std::isfinite(shown.startTime))
        head += tr(", started at %1 s").arg(shortNumber(shown.startTime, 4));
    title->setFullText(head);
}

QString SweepPreviewPane::headline() const
{
    return title->fullText();
}

QString SweepPreviewPane::messageText() const
{
    return hasPlot() ? QString() : plot->messageText();
}

void SweepPreviewPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    emit plotResized();
}

void SweepPreviewPane::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown) {
        if (hasPlot())
            emit sweepStepped(event->key() == Qt::Key_PageUp ? -1 : 1);
        return;
    }
    QWidget::keyPressEvent(event);
}

// A line along the head while the pane has the keys.
void SweepPreviewPane::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (!hasFocus())
        return;
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 2), palette().color(QPalette::Highlight));
}

void SweepPreviewPane::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void SweepPreviewPane::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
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
    if (strip < 0 || strip >= geometry.strips.size())
        return QRectF();
    return QRectF(geometry.strips[strip].trace.translated(plot->pos()));
}

double SweepPreviewPane::columnX(int column) const
{
    const SweepPlot::Geometry geometry = plot->geometryFor();
    if (geometry.strips.isEmpty())
        return 0.0;
    const SweepPlot::Strip &strip = geometry.strips.first();
    return strip.trace.left() + SweepPlot::columnMap(strip, shown.columns()).pixelOf(column) + 0.5 + plot->x();
}

double SweepPreviewPane::valueY(int strip, double value) const
{
    const SweepPlot::Geometry geometry = plot->geometryFor();
    if (strip < 0 || strip >= geometry.strips.size())
        return 0.0;
    return SweepPlot::rowOf(geometry.strips[strip], value) + plot->y();
}

QStringList SweepPreviewPane::stripTitles() const
{
    QStringList titles;
    for (const PreviewStrip &strip : shown.strips)
        titles << titleOf(strip);
    return titles;
}

QVector<double> SweepPreviewPane::stripTicks(int strip) const
{
    const SweepPlot::Geometry geometry = plot->geometryFor();
    return strip >= 0 && strip < geometry.strips.size() ? geometry.strips[strip].ticks.values : QVector<double>();
}

QVector<double> SweepPreviewPane::timeTicks() const
{
    return plot->geometryFor().timeTicks.values;
}
