// veltrane-view: loads a scene description and shows what it made.

#include "scenedump.h"

#include "veltrane.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("veltrane-view"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loads a Veltrane scene description."));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("dump"), QStringLiteral("Print the loaded scene.")});
    parser.addPositionalArgument(QStringLiteral("scene"), QStringLiteral("The scene document."));
    parser.process(app);

    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 1) {
        parser.showHelp(2);
    }

    std::unique_ptr<IOSGScene> scene(Veltrane::Create(arguments.first()));
    QTextStream out(stdout);
    dumpScene(scene.get(), out);
    return 0;
}
