// quenta-bench's command line.
#pragma once

#include <QString>
#include <QStringList>

namespace bench {

struct BenchOptions {
    QString simProgram;  // started with simArgs when attachTo is empty
    QStringList simArgs; // without the control options
    QString attachTo;    // a running simulator's control socket
};

struct CommandLine {
    bool help = false;
    QString error; // what is wrong with it, in the user's words' raw material (an option)
    BenchOptions options;
};

// `args` without the program name; `defaultSim` is used without --sim.
CommandLine parseCommandLine(const QStringList& args, const QString& defaultSim);

// What the window's simulator plays when the command line names nothing.
QStringList defaultSimArgs();

} // namespace bench
