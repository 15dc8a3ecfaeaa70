#include <QApplication>
#include <QMainWindow>
#include <clocale>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // G-code, settings and size texts always use a decimal point.
    std::setlocale(LC_NUMERIC, "C");
    QMainWindow window;
    window.setWindowTitle("Corvane");
    window.resize(1024, 700);
    window.show();
    return app.exec();
}
