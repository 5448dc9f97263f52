#pragma once

class QFile;

// Waits until what was written to the open file is on the disk (data, not every time stamp).
void syncToDisk(QFile& file);
