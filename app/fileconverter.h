#ifndef FILECONVERTER_H
#define FILECONVERTER_H

#include "draganddropwindow.h"
#include "wavesurferconverter.h"

// The application's window: every file dropped on it or chosen in its open
// dialog is converted by the window's converter, and every step of the
// conversion appears as a line of its text.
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
    void setIncludeDigitalInputs(bool include);

    WaveSurferConverter converter;
    QAction *includeDigitalInputsAction = nullptr;
    int numberOfFilesConverted = 0;
};

#endif // FILECONVERTER_H
