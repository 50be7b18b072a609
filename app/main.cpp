#include "fileconverter.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    FileConverter window(nullptr);
    window.show();
    return application.exec();
}
