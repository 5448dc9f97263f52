#include "systemerror.h"

#include <windows.h>

QString systemErrorWords(unsigned long code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString words = length ? QString::fromWCharArray(text, int(length)).trimmed() : QString();
    LocalFree(text);
    return words;
}
