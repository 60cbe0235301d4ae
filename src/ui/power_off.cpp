#include "ui/power_off.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDateTime>

namespace velmora::ui {
namespace {

QDBusInterface login_manager()
{
    return QDBusInterface("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                          QDBusConnection::systemBus());
}

} // namespace

bool LogindPowerControl::open_session()
{
    return QDBusConnection::systemBus().isConnected() && login_manager().isValid();
}

bool LogindPowerControl::enable_privilege()
{
    // "yes" or "challenge" (polkit asks the user) allow the request.
    QDBusReply<QString> reply = login_manager().call("CanPowerOff");
    return reply.isValid() && (reply.value() == "yes" || reply.value() == "challenge");
}

bool LogindPowerControl::schedule_power_off(const std::string& message, int seconds)
{
    QDBusInterface manager = login_manager();
    // The notice is a courtesy: older logind versions lack the call.
    manager.call("SetWallMessage", QString::fromStdString(message), true);
    const qulonglong when_usec = qulonglong(QDateTime::currentMSecsSinceEpoch() + qint64(seconds) * 1000) * 1000;
    QDBusReply<void> reply = manager.call("ScheduleShutdown", QString("poweroff"), when_usec);
    return reply.isValid();
}

// Nothing is held once the request is scheduled.
bool LogindPowerControl::disable_privilege() { return true; }

bool LogindPowerControl::cancel_power_off()
{
    QDBusReply<bool> reply = login_manager().call("CancelScheduledShutdown");
    return reply.isValid() && reply.value();
}

} // namespace velmora::ui
