// Any bytes at all from a server: the same data, answers and notices however the connection
// cuts them, notices in the data's order, no option agreed but ours; and any data we send
// comes back exactly as a server reads it.
#include "telnetcodec.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

struct Received
{
    QByteArray data;
    QByteArray reply;
    std::vector<TelnetCodec::Notice> notices;
    bool comPortAgreed = false;
    bool comPortRefused = false;
    bool binaryAgreed = false;

    bool operator==(const Received& other) const
    {
        return data == other.data && reply == other.reply && notices == other.notices &&
               comPortAgreed == other.comPortAgreed && comPortRefused == other.comPortRefused &&
               binaryAgreed == other.binaryAgreed;
    }
};

// The stream in one piece, or cut as the size bytes say, cycled: a byte b cuts 1 + b % 16.
Received feed(QByteArrayView stream, QByteArrayView sizes)
{
    TelnetCodec codec;
    codec.start();
    Received received;
    for (qsizetype at = 0, piece = 0; at < stream.size(); ++piece) {
        const qsizetype size =
            sizes.isEmpty() ? stream.size() : 1 + quint8(sizes[piece % sizes.size()]) % 16;
        const QByteArrayView part = stream.sliced(at, std::min(size, stream.size() - at));
        codec.receive(part, received.data, received.reply, received.notices);
        at += part.size();
    }
    received.comPortAgreed = codec.comPortAgreed();
    received.comPortRefused = codec.comPortRefused();
    received.binaryAgreed = codec.binaryAgreed();
    return received;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char*>(bytes), qsizetype(size));

    const Received whole = feed(input, {});
    if (!(feed(input, QByteArrayView("\0", 1)) == whole) ||
        !(feed(input, input.first(std::min<qsizetype>(8, input.size()))) == whole))
        std::abort();

    qsizetype previous = 0;
    for (const TelnetCodec::Notice& notice : whole.notices) {
        if (notice.dataOffset < previous || notice.dataOffset > whole.data.size())
            std::abort();
        previous = notice.dataOffset;
    }
    // Our answers are three-byte verbs, and only binary, no go-aheads and the serial-server
    // option are ever agreed to.
    if (whole.reply.size() % 3 != 0)
        std::abort();
    for (qsizetype at = 0; at < whole.reply.size(); at += 3) {
        const auto verb = quint8(whole.reply[at + 1]);
        const auto option = quint8(whole.reply[at + 2]);
        if (quint8(whole.reply[at]) != 0xff || verb < 0xfb)
            std::abort();
        const bool agrees = verb == 0xfb || verb == 0xfd;
        if (agrees && option != 0 && option != 3 && !(verb == 0xfb && option == 44))
            std::abort();
    }

    TelnetCodec codec;
    codec.start();
    QByteArray data, reply;
    std::vector<TelnetCodec::Notice> notices;
    codec.receive(QByteArrayView("\xff\xfd\x2c\xff\xfd\x00\xff\xfb\x00", 9), data, reply, notices);
    QByteArray wire;
    TelnetCodec::appendData(wire, input);
    codec.receive(wire, data, reply, notices);
    if (data != input || !reply.isEmpty() || !notices.empty())
        std::abort();
    return 0;
}
