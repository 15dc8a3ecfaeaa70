#include "Packer.h"

#include <QApplication>
#include <QMainWindow>
#include <clocale>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    if (IsPackerMode(arguments))
        return PackRunFolder(PackerRoot(arguments)) ? 0 : 1;

    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QMainWindow window;
    window.setWindowTitle("Hollin");
    window.show();
    return app.exec();
}
