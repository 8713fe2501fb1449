#include "core/app/QmlStartup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    return core::runProgram(app);
}
