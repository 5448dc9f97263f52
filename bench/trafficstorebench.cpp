// What the traffic window holds at its bound and what one of its updates costs: the store
// filled to 100,000 chunks (and past, so the oldest are let go) in batches as a busy line
// brings them, the window shown offscreen and painted after each batch. Gives the memory of
// the full store and window, and the time of an update (rows inserted, the oldest let go,
// the table painted) as the row count grows.
//
// usage: trafficstorebench [chunk-bytes]
#include "trafficstore.h"
#include "traffictablemodel.h"
#include "trafficwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

double residentMb()
{
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key)
        if (key == "VmRSS:" && status >> kb)
            break;
    return double(kb) / 1024.0;
}

void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char* argv[])
{
    const int bytes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;
    QApplication app(argc, argv);
    TrafficHeader header;
    TrafficStore store;
    TrafficWindow window(store, header);
    window.resize(1100, 600);
    window.show();
    settle();
    const double before = residentMb();
    // 1 MB/s in chunks of this size, taken ten times a second.
    const int perBatch = std::max(1, 100000 / bytes);
    const qsizetype total = 2 * store.bound();
    std::printf("The traffic window's store: chunks of %d bytes, %d per update (1 MB/s taken "
                "ten times a second), the window shown offscreen.\n\n",
                bytes, perBatch);
    std::printf("| rows shown | update, rows in and painted (ms) | RSS growth (MB) |\n");
    std::printf("| ---: | ---: | ---: |\n");
    qint64 t = 0;
    qsizetype next = 25000;
    std::vector<double> ms;
    for (qsizetype added = 0; added < total;) {
        for (int i = 0; i < perBatch; ++i, ++added)
            store.add({t += 10, 1 + int(added % 2),
                       added % 2 ? TrafficChunk::Direction::Out : TrafficChunk::Direction::In,
                       TrafficMark::None, QByteArray(bytes, char('A' + added % 26))});
        QElapsedTimer timer;
        timer.start();
        window.rows().update();
        window.table()->viewport()->repaint();
        settle();
        ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (added >= next) {
            std::sort(ms.begin(), ms.end());
            std::printf("| %d | %.1f (median of %zu) | %.1f |\n", window.rows().rowCount(),
                        ms[ms.size() / 2], ms.size(), residentMb() - before);
            ms.clear();
            next += 25000 * (next >= store.bound() ? 2 : 1);
        }
    }
    std::printf("\n%lld chunks let go at the bound of %lld.\n", qint64(store.letGo()),
                qint64(store.bound()));
    return 0;
}
