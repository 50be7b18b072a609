// SPDX-License-Identifier: GPL-3.0-or-later
#ifndef FILECONVERTER_H
#define FILECONVERTER_H

#include "draganddropwindow.h"
#include "wavesurferconverter.h"

// The application's window: every file dropped on it or chosen in its open
// dialog is converted by the window's converter, and every step of the
// conversion appears as a line of its text the moment it is reported. The
// status line under the text shows which file of the drop is converting and
// how much of it is written.
class FileConverter : public DragAndDropWindow
{
    Q_OBJECT

public:
    explicit FileConverter(QWidget *parent = nullptr);

    bool openFile(const QString &path) override;

    int filesConverted() const { return numberOfFilesConverted; }

protected:
    void createOpenAction() override;

private:
    // A checkable File menu item for one of the conversion options, kept in
    // the settings store under key (and named after it), placed before the
    // item before.
    void addOptionItem(const QString &text, const QString &statusTip, const QString &key,
                       bool ConversionOptions::*option, QAction *before);
    void samplesWritten(qint64 done, qint64 total);
    void showProgress(int percent);

    WaveSurferConverter converter;
    int numberOfFilesConverted = 0;

    QString fileConverting;
    int percentShown = -1;
    int convertedInList = 0;
};

#endif // FILECONVERTER_H
