#pragma once

#include "trafficchunk.h"

#include <QString>

class TrafficTableModel;

// The rows a traffic window shows, saved: as text, a line per row, or as a record that the
// window opens again as it showed them. Each returns an empty text, or why it failed.
namespace TrafficFiles {

QString saveText(const QString& path, const TrafficTableModel& rows, qint64 startUs);
QString saveRecord(const QString& path, const TrafficTableModel& rows, const TrafficHeader& header);

} // namespace TrafficFiles
