#include "controlrequest.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace {

using Op = ControlRequest::Op;

// What a field's value must be.
enum class Type {
    Port,        // 1 or 2
    Text,        // a string
    Hex,         // a string of hex digit pairs
    Whole,       // a whole number from 0
    Object,      // a JSON object
    FileOrNull,  // a string naming a file, or null
    True,        // true
};

struct Field
{
    const char* name;
    Type type;
};

struct OpRule
{
    Op op;
    const char* name;
    std::initializer_list<Field> fields;
    // Of these, exactly one must be given (none: no such rule).
    std::initializer_list<const char*> oneOf;
    // Of these, at least one must be given.
    std::initializer_list<const char*> anyOf;
    bool needsPort;
};

// The ops and the fields each takes, besides "op" and "id".
const OpRule kOps[] = {
    {Op::Send, "send", {{"port", Type::Port}, {"text", Type::Text}, {"hex", Type::Hex}},
     {"text", "hex"}, {}, true},
    {Op::Unplug, "unplug", {{"port", Type::Port}}, {}, {}, true},
    {Op::Plug, "plug", {{"port", Type::Port}}, {}, {}, true},
    {Op::Answer, "answer",
     {{"port", Type::Port},
      {"nak_every", Type::Whole},
      {"drop_every", Type::Whole},
      {"delay_ms", Type::Whole}},
     {}, {"nak_every", "drop_every", "delay_ms"}, true},
    {Op::Profile, "profile",
     {{"port", Type::Port}, {"file", Type::FileOrNull}, {"set", Type::Object}},
     {"file", "set"}, {}, true},
    {Op::Countdown, "countdown",
     {{"port", Type::Port}, {"count", Type::Whole}, {"expire", Type::True}},
     {"count", "expire"}, {}, true},
    {Op::State, "state", {}, {}, {}, false},
    {Op::Wait, "wait", {{"match", Type::Object}, {"timeout_ms", Type::Whole}}, {}, {"match"},
     false},
    {Op::Subscribe, "subscribe", {}, {}, {}, false},
    {Op::Restart, "restart", {}, {}, {}, false},
    {Op::Shutdown, "shutdown", {}, {}, {}, false},
    {Op::Quit, "quit", {}, {}, {}, false},
};

QString quoted(const QString& name)
{
    return u'"' + name + u'"';
}

bool isWhole(const QJsonValue& value)
{
    if (!value.isDouble())
        return false;
    const double d = value.toDouble();
    return d >= 0 && d <= double(std::numeric_limits<int>::max()) && std::floor(d) == d;
}

bool isHex(const QString& text)
{
    if (text.size() % 2 != 0)
        return false;
    for (const QChar c : text)
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return false;
    return true;
}

// What is wrong with the value for its field, or empty.
QString typeProblem(const char* name, Type type, const QJsonValue& value)
{
    const QString field = quoted(QLatin1String(name));
    switch (type) {
    case Type::Port:
        if (!isWhole(value) || (value.toInt() != 1 && value.toInt() != 2))
            return QStringLiteral("%1 must be 1 or 2").arg(field);
        break;
    case Type::Text:
        if (!value.isString())
            return QStringLiteral("%1 must be a string").arg(field);
        break;
    case Type::Hex:
        if (!value.isString() || !isHex(value.toString()))
            return QStringLiteral("%1 must be a string of hex digit pairs").arg(field);
        break;
    case Type::Whole:
        if (!isWhole(value))
            return QStringLiteral("%1 must be a whole number from 0").arg(field);
        break;
    case Type::Object:
        if (!value.isObject())
            return QStringLiteral("%1 must be an object").arg(field);
        break;
    case Type::FileOrNull:
        if (!value.isNull() && (!value.isString() || value.toString().isEmpty()))
            return QStringLiteral("%1 must be a file's path or null").arg(field);
        break;
    case Type::True:
        if (value != QJsonValue(true))
            return QStringLiteral("%1 can only be true").arg(field);
        break;
    }
    return QString();
}

QString names(std::initializer_list<const char*> fields)
{
    QStringList out;
    for (const char* f : fields)
        out.append(quoted(QLatin1String(f)));
    return out.join(QStringLiteral(" or "));
}

QString problemOf(const OpRule& rule, const QJsonObject& request)
{
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (it.key() == QLatin1String("op") || it.key() == QLatin1String("id"))
            continue;
        const Field* field = nullptr;
        for (const Field& f : rule.fields)
            if (it.key() == QLatin1String(f.name))
                field = &f;
        if (!field)
            return QStringLiteral("%1 takes no field %2").arg(QLatin1String(rule.name),
                                                              quoted(it.key()));
        if (const QString problem = typeProblem(field->name, field->type, it.value());
            !problem.isEmpty())
            return problem;
    }
    if (rule.needsPort && !request.contains(QLatin1String("port")))
        return QStringLiteral("%1 needs \"port\" (1 or 2)").arg(QLatin1String(rule.name));
    if (rule.oneOf.size() > 0) {
        int given = 0;
        for (const char* f : rule.oneOf)
            given += request.contains(QLatin1String(f)) ? 1 : 0;
        if (given != 1)
            return QStringLiteral("%1 needs exactly one of %2")
                .arg(QLatin1String(rule.name), names(rule.oneOf));
    }
    if (rule.anyOf.size() > 0) {
        bool any = false;
        for (const char* f : rule.anyOf)
            any = any || request.contains(QLatin1String(f));
        if (!any)
            return QStringLiteral("%1 needs %2").arg(QLatin1String(rule.name), names(rule.anyOf));
    }
    return QString();
}

} // namespace

ControlRequest ControlRequest::read(const QByteArray& line)
{
    ControlRequest request;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        request.error = QStringLiteral("not JSON: %1 at byte %2")
                            .arg(parseError.errorString())
                            .arg(parseError.offset);
        return request;
    }
    if (!document.isObject()) {
        request.error = QStringLiteral("a request is one JSON object");
        return request;
    }
    request.fields = document.object();
    request.id = request.fields.value(QLatin1String("id"));
    if (request.id.isUndefined())
        request.id = QJsonValue();
    const QJsonValue op = request.fields.value(QLatin1String("op"));
    if (!op.isString()) {
        request.error = op.isUndefined() ? QStringLiteral("no \"op\"")
                                         : QStringLiteral("\"op\" must be a string");
        return request;
    }
    for (const OpRule& rule : kOps) {
        if (op.toString() == QLatin1String(rule.name)) {
            request.op = rule.op;
            request.error = problemOf(rule, request.fields);
            return request;
        }
    }
    request.error = QStringLiteral("unknown op %1").arg(quoted(op.toString()));
    return request;
}

QString ControlRequest::opName(Op op)
{
    for (const OpRule& rule : kOps)
        if (rule.op == op)
            return QLatin1String(rule.name);
    return QString();
}
