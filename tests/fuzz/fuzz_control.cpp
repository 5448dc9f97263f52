// Any line a control client sends: it is a good request or says what is wrong, and a good
// one holds only what its op may act on (a port that is there, hex that is whole bytes, a
// count an int holds), and reads the same again once written out.
#include "controlrequest.h"

#include <QJsonDocument>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace {

void require(bool holds)
{
    if (!holds)
        std::abort();
}

bool takesPort(ControlRequest::Op op)
{
    using Op = ControlRequest::Op;
    switch (op) {
    case Op::Send:
    case Op::Unplug:
    case Op::Plug:
    case Op::Answer:
    case Op::Profile:
    case Op::Countdown:
        return true;
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray line(reinterpret_cast<const char*>(data), qsizetype(size));
    const ControlRequest request = ControlRequest::read(line);
    if (!request.error.isEmpty())
        return 0;
    if (takesPort(request.op))
        require(request.port() == 1 || request.port() == 2);
    if (request.has("hex")) {
        const QString hex = request.value("hex").toString();
        require(hex.size() % 2 == 0 &&
                QByteArray::fromHex(hex.toLatin1()).size() * 2 == hex.size());
    }
    for (const char* whole : {"nak_every", "drop_every", "delay_ms", "count", "timeout_ms"}) {
        if (!request.has(whole))
            continue;
        const double value = request.value(whole).toDouble();
        require(value >= 0 && value <= std::numeric_limits<int>::max());
    }
    // Written out as a client's library would, it is the same request.
    const ControlRequest again =
        ControlRequest::read(QJsonDocument(request.fields).toJson(QJsonDocument::Compact));
    require(again.error.isEmpty() && again.op == request.op && again.fields == request.fields);
    return 0;
}
