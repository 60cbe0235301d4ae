#pragma once
// Powering the computer off after a burn. The steps follow the order of a
// privileged shut-down request: reach the system's session manager, make sure
// this user may power off, schedule the power-off with a notice to the
// logged-in users, and give up what was taken for it. The window reports the
// step that failed; tests use a fake.

#include <string>

namespace velmora::ui {

class PowerControl {
public:
    virtual ~PowerControl() = default;
    virtual bool open_session() = 0;
    virtual bool enable_privilege() = 0;
    virtual bool schedule_power_off(const std::string& message, int seconds) = 0;
    virtual bool disable_privilege() = 0;
    // The scheduled power-off is called off (the user cancelled its countdown).
    virtual bool cancel_power_off() = 0;
};

// systemd-logind over the system bus: CanPowerOff, SetWallMessage,
// ScheduleShutdown("poweroff", now + seconds) and CancelScheduledShutdown.
class LogindPowerControl : public PowerControl {
public:
    bool open_session() override;
    bool enable_privilege() override;
    bool schedule_power_off(const std::string& message, int seconds) override;
    bool disable_privilege() override;
    bool cancel_power_off() override;
};

} // namespace velmora::ui
