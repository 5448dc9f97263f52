#include "escapes.h"

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

bool Escapes::decode(QByteArrayView text, qsizetype& i, QByteArray& out, QString& problem)
{
    const char next = i + 1 < text.size() ? text[i + 1] : 0;
    char byte = 0;
    qsizetype length = 2;
    switch (next) {
    case 'r':
        byte = '\r';
        break;
    case 'n':
        byte = '\n';
        break;
    case 't':
        byte = '\t';
        break;
    case '\\':
        byte = '\\';
        break;
    case 'x': {
        const int high = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
        const int low = i + 3 < text.size() ? hexDigit(text[i + 3]) : -1;
        if (high >= 0 && low >= 0) {
            byte = char(high * 16 + low);
            length = 4;
            break;
        }
        problem =
            QStringLiteral("\"%1\" is no byte (\\x takes two hexadecimal digits)")
                .arg(QString::fromUtf8(text.sliced(i, std::min<qsizetype>(4, text.size() - i))));
        out.append('\\');
        ++i;
        return false;
    }
    default:
        problem = next ? QStringLiteral("\"\\%1\" is no escape (there are \\r, \\n, \\t, \\\\ and "
                                        "\\xNN)")
                             .arg(QString::fromLatin1(&next, 1))
                       : QStringLiteral("a lone \\ at the end (a backslash is written \\\\)");
        out.append('\\');
        ++i;
        return false;
    }
    out.append(byte);
    i += length;
    return true;
}

QByteArray Escapes::decoded(QByteArrayView text, QStringList& problems)
{
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] != '\\') {
            out.append(text[i++]);
            continue;
        }
        QString problem;
        if (!decode(text, i, out, problem))
            problems.append(problem);
    }
    return out;
}
