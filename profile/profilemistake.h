#pragma once

#include <QString>

// A mistake in a profile file, found when it is loaded: what is wrong, and what the program
// does instead. Each is said once; all of a file's are found at once, in the file's order.
struct ProfileMistake
{
    QString file;
    // Counted from 1; 0 for the file as a whole (one that cannot be read).
    int line = 0;
    int column = 0;
    // "unknown key \"nmae\" (...)", "no state \"bsy\" (...)", ...
    QString problem;
    // "ignored", "the rule is left out", ...
    QString taken;

    // One line: "FILE:LINE:COLUMN: PROBLEM; TAKEN", or "FILE: PROBLEM; TAKEN".
    QString text() const;
    bool operator==(const ProfileMistake& other) const;
};
