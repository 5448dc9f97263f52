#include "controlchannel.h"

#include "comports.h"
#include "controlclient.h"
#include "controllink.h"
#include "devicemap.h"
#include "guard.h"
#include "pollcountdown.h"
#include "portchannel.h"
#include "profilesession.h"
#include "tvacomm.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <optional>
#include <vector>

namespace {

// The most a countdown may be set to: the longest poll time a run may have.
constexpr int kMaxCountdown = 3600;

[[noreturn]] void refuseRequest(const QString& why)
{
    throw ControlRefusal{why};
}

QJsonObject rulesObject(const AnswerRules& rules)
{
    return {{QStringLiteral("nak_every"), rules.nakEvery},
            {QStringLiteral("drop_every"), rules.dropEvery},
            {QStringLiteral("delay_ms"), rules.delayMs}};
}

QJsonValue valueOf(const ProfileValue& value)
{
    switch (value.kind()) {
    case ProfileValue::Kind::Integer:
        return double(value.toInteger());
    case ProfileValue::Kind::Float:
        return value.toFloat();
    case ProfileValue::Kind::Text:
        return QString::fromUtf8(value.toText());
    }
    return QJsonValue();
}

QJsonObject propertiesOf(const ProfileSession& session)
{
    QJsonObject properties;
    for (const QByteArray& name : session.propertyNames())
        properties.insert(QString::fromUtf8(name), valueOf(*session.property(name)));
    return properties;
}

// The JSON value as a value of the kind the property has.
std::optional<ProfileValue> asKind(ProfileValue::Kind kind, const QJsonValue& value)
{
    switch (kind) {
    case ProfileValue::Kind::Integer:
        if (value.isDouble() && value.toDouble() == double(qint64(value.toDouble())))
            return ProfileValue::integer(qint64(value.toDouble()));
        break;
    case ProfileValue::Kind::Float:
        if (value.isDouble())
            return ProfileValue::real(value.toDouble());
        break;
    case ProfileValue::Kind::Text:
        if (value.isString())
            return ProfileValue::text(value.toString().toUtf8());
        break;
    }
    return std::nullopt;
}

const char* kindName(ProfileValue::Kind kind)
{
    switch (kind) {
    case ProfileValue::Kind::Integer:
        return "a whole number";
    case ProfileValue::Kind::Float:
        return "a number";
    case ProfileValue::Kind::Text:
        return "a string";
    }
    return "";
}

QString statusOf(const TVaComm& port)
{
    // A lost port trying its server again is lost until it is back.
    return port.Active()    ? QStringLiteral("open")
           : port.lost()    ? QStringLiteral("lost")
           : port.opening() ? QStringLiteral("opening")
                            : QStringLiteral("closed");
}

} // namespace

QJsonObject ControlChannel::run(Client& client, const ControlRequest& request)
{
    using Op = ControlRequest::Op;
    switch (request.op) {
    case Op::Send:
        return sendOp(request);
    case Op::Unplug:
    case Op::Plug:
        return unplugOp(request);
    case Op::Answer:
        return answerOp(request);
    case Op::Profile:
        return profileOp(request);
    case Op::Countdown:
        return countdownOp(request);
    case Op::State:
        return stateOp();
    case Op::Subscribe:
        // What was heard before goes to those who listened then.
        m_events.flush();
        client.subscribed = true;
        listenToEvents();
        return {};
    case Op::Restart:
        m_link.restart();
        return {};
    case Op::Shutdown:
        m_link.shutdown();
        return {};
    case Op::Quit:
        // After this reply has gone.
        QMetaObject::invokeMethod(
            this, [this] { m_link.quit(); }, Qt::QueuedConnection);
        return {};
    case Op::Wait:
        break;
    }
    return {};
}

QJsonObject ControlChannel::sendOp(const ControlRequest& request)
{
    PortChannel& channel = m_link.channel(request.port());
    if (!channel.port->Active())
        refuseRequest(QStringLiteral("port %1 is not open").arg(request.port()));
    const QByteArray bytes = request.has("hex")
                                 ? QByteArray::fromHex(request.value("hex").toString().toLatin1())
                                 : request.value("text").toString().toUtf8();
    if (bytes.isEmpty())
        refuseRequest(QStringLiteral("nothing to send"));
    const LinkEvent::Kind said = channel.sendBytes(bytes);
    return {{QStringLiteral("result"), said == LinkEvent::Kind::BytesSent      ? "sent"
                                       : said == LinkEvent::Kind::BytesWaiting ? "waiting"
                                                                               : "not_sent"},
            {QStringLiteral("bytes"), bytes.size()}};
}

QJsonObject ControlChannel::unplugOp(const ControlRequest& request)
{
    const int n = request.port();
    TVaComm& port = *m_link.channel(n).port;
    if (request.op == ControlRequest::Op::Unplug) {
        if (port.unplugged())
            refuseRequest(QStringLiteral("port %1 is unplugged already").arg(n));
        if (!port.Active() && !port.lost())
            refuseRequest(QStringLiteral("port %1 is not open").arg(n));
        port.unplug();
    } else {
        if (!port.unplugged())
            refuseRequest(QStringLiteral("port %1 is not unplugged").arg(n));
        port.plug();
    }
    return {{QStringLiteral("status"), statusOf(port)}};
}

QJsonObject ControlChannel::answerOp(const ControlRequest& request)
{
    PortChannel& channel = m_link.channel(request.port());
    AnswerRules rules = channel.answerRules();
    if (request.has("nak_every"))
        rules.nakEvery = request.value("nak_every").toInt();
    if (request.has("drop_every"))
        rules.dropEvery = request.value("drop_every").toInt();
    if (request.has("delay_ms"))
        rules.delayMs = request.value("delay_ms").toInt();
    channel.changeAnswerRules(rules);
    return {{QStringLiteral("rules"), rulesObject(rules)}};
}

QJsonObject ControlChannel::profileOp(const ControlRequest& request)
{
    const int n = request.port();
    PortChannel& channel = m_link.channel(n);
    if (request.has("set")) {
        ProfileSession* session = channel.profileRun().session();
        if (!session)
            refuseRequest(QStringLiteral("port %1 plays no profile now").arg(n));
        const QJsonObject set = request.value("set").toObject();
        std::vector<std::pair<QByteArray, ProfileValue>> values;
        for (auto it = set.begin(); it != set.end(); ++it) {
            const QByteArray name = it.key().toUtf8();
            const std::optional<ProfileValue> now = session->property(name);
            if (!now)
                refuseRequest(QStringLiteral("the profile has no property \"%1\"").arg(it.key()));
            const std::optional<ProfileValue> value = asKind(now->kind(), it.value());
            if (!value)
                refuseRequest(QStringLiteral("\"%1\" takes %2")
                                  .arg(it.key(), QLatin1String(kindName(now->kind()))));
            values.emplace_back(name, *value);
        }
        // All or nothing: each was checked before any is set.
        for (const auto& [name, value] : values)
            session->setProperty(name, value);
        return {{QStringLiteral("properties"), propertiesOf(*session)}};
    }
    const QJsonValue file = request.value("file");
    if (file.isNull()) {
        channel.changeProfile(Profile());
        return {{QStringLiteral("profile"), QJsonValue()}};
    }
    const Profile profile = Profile::load(file.toString());
    if (!profile.mistakes().isEmpty()) {
        QStringList texts;
        for (const ProfileMistake& mistake : profile.mistakes())
            texts.append(mistake.text());
        refuseRequest(texts.join(QStringLiteral("; ")));
    }
    channel.changeProfile(profile);
    return {{QStringLiteral("profile"), profile.path()}};
}

QJsonObject ControlChannel::countdownOp(const ControlRequest& request)
{
    PortChannel& channel = m_link.channel(request.port());
    if (request.has("expire")) {
        // The tick that finds it at 0 is the expiry, with its poll.
        channel.setCountdown(0);
        PollCountdown::tick(channel);
    } else {
        const int count = request.value("count").toInt();
        if (count > kMaxCountdown)
            refuseRequest(QStringLiteral("\"count\" must be from 0 to %1").arg(kMaxCountdown));
        channel.setCountdown(count);
    }
    return {{QStringLiteral("countdown"), channel.countdown()}};
}

QJsonObject ControlChannel::stateOp()
{
    QJsonArray ports;
    for (int n : {1, 2}) {
        PortChannel& channel = m_link.channel(n);
        const TVaComm& port = *channel.port;
        const PortChannel::Counts& counts = channel.counts();
        const int selection = m_link.selection(n);
        QJsonObject state{
            {QStringLiteral("port"), n},
            {QStringLiteral("selection"), selection},
            {QStringLiteral("com"),
             selection > 0 ? QJsonValue(ComPorts::name(selection)) : QJsonValue()},
            {QStringLiteral("rate"), m_link.rate(n)},
            // The device open, or the one the chosen COM port would open.
            {QStringLiteral("device"),
             port.Active()   ? QJsonValue(port.devicePath())
             : selection > 0 ? QJsonValue(DeviceMap::devicePathFor(ComPorts::name(selection)))
                             : QJsonValue()},
            {QStringLiteral("status"), statusOf(port)},
            {QStringLiteral("unplugged"), port.unplugged()},
            {QStringLiteral("countdown"), channel.countdown()},
            {QStringLiteral("rules"), rulesObject(channel.answerRules())},
            {QStringLiteral("counts"),
             QJsonObject{{QStringLiteral("messages"), counts.messages},
                         {QStringLiteral("answers"), counts.answers},
                         {QStringLiteral("polls"), counts.polls},
                         {QStringLiteral("replies"), counts.replies},
                         {QStringLiteral("sends"), counts.sends},
                         {QStringLiteral("acks_received"), counts.peerAcks},
                         {QStringLiteral("naks_received"), counts.peerNaks},
                         {QStringLiteral("polls_received"), counts.peerPolls}}},
        };
        const ProfileRun& run = channel.profileRun();
        state.insert(QStringLiteral("profile"),
                     run.active() ? QJsonValue(run.profile().path()) : QJsonValue());
        if (const ProfileSession* session = run.session()) {
            state.insert(QStringLiteral("profile_state"),
                         session->state().isEmpty() ? QJsonValue() : QJsonValue(session->state()));
            state.insert(QStringLiteral("properties"), propertiesOf(*session));
        }
        ports.append(state);
    }
    return {{QStringLiteral("ports"), ports}};
}

void ControlChannel::waitOp(Client& client, const ControlRequest& request)
{
    // Only what comes after the request may answer it: what is still on its way was heard
    // before, and goes to those who listened then.
    m_events.flush();
    Waiter& waiter = m_waiters.emplace_back();
    waiter.client = &client;
    waiter.id = request.id;
    waiter.match = request.value("match").toObject();
    waiter.timeout = std::make_unique<QTimer>();
    waiter.timeout->setSingleShot(true);
    const int ms = request.has("timeout_ms") ? request.value("timeout_ms").toInt() : DefaultWaitMs;
    connect(waiter.timeout.get(), &QTimer::timeout, this,
            [this, w = &waiter] { guarded([&] { endWait(w, {}); }); });
    waiter.timeout->start(ms);
    listenToEvents();
}
