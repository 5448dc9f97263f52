#include "controlrequest.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <cmath>
#include <limits>

namespace {

using Op = ControlRequest::Op;

// What a field's value must be.
enum class Type {
    Port,       // 1 or 2
    Text,       // a string
    Hex,        // a string of hex digit pairs
    Whole,      // a whole number from 0
    Object,     // a JSON object
    FileOrNull, // a string naming a file, or null
    True,       // true
};

// Whether a field must be given: of those marked OneOf exactly one, of those marked AnyOf
// at least one.
enum class Need { Optional, Required, OneOf, AnyOf };

struct Field
{
    const char* name;
    Type type;
    Need need;
};

struct OpRule
{
    Op op;
    const char* name;
    std::initializer_list<Field> fields;
};

constexpr Field kPort{"port", Type::Port, Need::Required};

// The ops and the fields each takes, besides "op" and "id".
const OpRule kOps[] = {
    {Op::Send, "send", {kPort, {"text", Type::Text, Need::OneOf}, {"hex", Type::Hex, Need::OneOf}}},
    {Op::Unplug, "unplug", {kPort}},
    {Op::Plug, "plug", {kPort}},
    {Op::Answer,
     "answer",
     {kPort,
      {"nak_every", Type::Whole, Need::AnyOf},
      {"drop_every", Type::Whole, Need::AnyOf},
      {"delay_ms", Type::Whole, Need::AnyOf}}},
    {Op::Profile,
     "profile",
     {kPort, {"file", Type::FileOrNull, Need::OneOf}, {"set", Type::Object, Need::OneOf}}},
    {Op::Countdown,
     "countdown",
     {kPort, {"count", Type::Whole, Need::OneOf}, {"expire", Type::True, Need::OneOf}}},
    {Op::State, "state", {}},
    {Op::Wait,
     "wait",
     {{"match", Type::Object, Need::Required}, {"timeout_ms", Type::Whole, Need::Optional}}},
    {Op::Subscribe, "subscribe", {}},
    {Op::Restart, "restart", {}},
    {Op::Shutdown, "shutdown", {}},
    {Op::Quit, "quit", {}},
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

// The fields of the op that have this need, named as a request gives them.
QString names(const OpRule& rule, Need need, int& count)
{
    QStringList out;
    for (const Field& f : rule.fields)
        if (f.need == need)
            out.append(quoted(QLatin1String(f.name)));
    count = int(out.size());
    return out.join(QStringLiteral(" or "));
}

QString problemOf(const OpRule& rule, const QJsonObject& request)
{
    const QString op = QLatin1String(rule.name);
    for (auto it = request.begin(); it != request.end(); ++it) {
        if (it.key() == QLatin1String("op") || it.key() == QLatin1String("id"))
            continue;
        const Field* field = nullptr;
        for (const Field& f : rule.fields)
            if (it.key() == QLatin1String(f.name))
                field = &f;
        if (!field)
            return QStringLiteral("%1 takes no field %2").arg(op, quoted(it.key()));
        if (const QString problem = typeProblem(field->name, field->type, it.value());
            !problem.isEmpty())
            return problem;
    }
    int oneOf = 0;
    int anyOf = 0;
    for (const Field& f : rule.fields) {
        const bool given = request.contains(QLatin1String(f.name));
        if (f.need == Need::Required && !given)
            return QStringLiteral("%1 needs %2%3")
                .arg(op, quoted(QLatin1String(f.name)),
                     f.type == Type::Port ? QStringLiteral(" (1 or 2)") : QString());
        oneOf += f.need == Need::OneOf && given ? 1 : 0;
        anyOf += f.need == Need::AnyOf && given ? 1 : 0;
    }
    int count = 0;
    if (const QString fields = names(rule, Need::OneOf, count); count > 0 && oneOf != 1)
        return QStringLiteral("%1 needs exactly one of %2").arg(op, fields);
    if (const QString fields = names(rule, Need::AnyOf, count); count > 0 && anyOf == 0)
        return QStringLiteral("%1 needs %2").arg(op, fields);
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
