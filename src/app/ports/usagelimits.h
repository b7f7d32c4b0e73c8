#pragma once

namespace orvane {

// What the session service asks of the agent's usage limits (built by its own service): while
// a limit-reset credit is being spent no action may start. Its notifications belong to the
// account's graph.
class UsageLimits
{
public:
    virtual ~UsageLimits() = default;

    virtual bool limitResetInProgress() const = 0;
};

} // namespace orvane
