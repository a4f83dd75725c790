#pragma once

#include <QString>

namespace tarnwick {

// The temporary files a running program makes for one task — encrypted copies in the private temporary folder,
// staging files beside the files a download or restore writes — carry a token of that program in their names. While
// it runs, the program holds an flock on its token's lock file in the container, and notes there every folder it
// put a staging file in. So a quit removes what the program still has open, and a later start removes what a program
// that is no longer running left behind (a quit that could not finish, a crash, kill -9), never the files of another
// program that is still running: each program's lock tells.
//
// The token is made, and its lock taken, when the first such file is named. All operations are thread-safe.
class OwnedTemporaryFiles {
public:
    OwnedTemporaryFiles() = delete;

    // A pattern for mkstemp: a hidden staging file ".tarnwick-" + `kind` + this program's token + "-XXXXXX" in
    // `folder`, which is noted in this program's record.
    static QString stagingPattern(const QString& folder, const QString& kind = {});
    // A pattern for mkdtemp: a folder of one encrypted copy, "encrypted-" + this program's token + "-XXXXXX", in the
    // private temporary folder; empty when there is no such folder.
    static QString copyFolderPattern();

    // Removes every file this program's token names (its encrypted copies with their folders, its staging files), its
    // record and its lock file. For the quit; a file named afterwards gets a new token.
    static void removeOwn();

    // Removes what programs that no longer run left behind: the files their tokens name, their records and lock
    // files, and encrypted copies named as before tokens existed. Answers how many files and folders went.
    static int sweepAbandoned();
};

} // namespace tarnwick
