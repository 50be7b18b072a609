#ifndef FILECONVERTER_H
#define FILECONVERTER_H

#include "draganddropwindow.h"
#include "wavesurferconverter.h"

// The application's window: every file dropped on it or chosen in its open
// dialog is converted, and every step of the conversion appears as a line of
// its text.
class FileConverter : public DragAndDropWindow, public WaveSurferConverter
{
    Q_OBJECT

public:
    explicit FileConverter(QWidget *parent = nullptr);

    bool openFile(const QString &path) override;

protected:
    void createOpenAction() override;
    void appendLine(const QString &line) override;
};

#endif // FILECONVERTER_H
