#include "standardstreams.h"

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <tuple>
#include <windows.h>

// A window program starts with no console: its standard streams are nothing to fill.
void StandardStreams::ensureOpen() {}

bool StandardStreams::writeErrorNow(const QByteArray& bytes)
{
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr) == size_t(bytes.size());
}

namespace {

// A stream leads nowhere when its descriptor has no handle: nothing was redirected there.
bool leadsNowhere(int fd)
{
    const intptr_t handle = ::_get_osfhandle(fd);
    return handle == -1 || handle == -2 || handle == 0;
}

} // namespace

void StandardStreams::useConsole()
{
    const bool out = leadsNowhere(1);
    const bool err = leadsNowhere(2);
    // What the caller redirected (a file, a pipe) stays where it goes.
    if (!out && !err)
        return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    for (const auto& [fd, wanted, id, file] : {std::tuple{1, out, STD_OUTPUT_HANDLE, stdout},
                                               std::tuple{2, err, STD_ERROR_HANDLE, stderr}}) {
        if (!wanted)
            continue;
        const HANDLE console =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (console == INVALID_HANDLE_VALUE)
            continue;
        const int opened = ::_open_osfhandle(intptr_t(console), _O_WRONLY | _O_BINARY);
        if (opened < 0)
            continue;
        ::_dup2(opened, fd);
        ::_close(opened);
        SetStdHandle(id, HANDLE(::_get_osfhandle(fd)));
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
}
