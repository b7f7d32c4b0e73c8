#pragma once

// The tools the agent reaches through the tool bridge (MCP server "orvane_local"), in the order
// of the agent's enabled-tool list. Header-only: the tool bridge uses it without linking the
// core library.

#include <array>
#include <string_view>

namespace orvane::tools {

inline constexpr std::string_view kMcpServerName = "orvane_local";

struct ToolInfo
{
    std::string_view name;      // the tool's name as the agent sees it
    std::string_view operation; // the loopback operation that serves it
    bool required;              // the agent session is unusable without it
    bool browser;               // served by the browser workspace
};

inline constexpr std::array<ToolInfo, 17> kTools{{
    {"query_orvane_data", "query", true, false},
    {"list_orvane_capabilities", "capabilities", true, false},
    {"list_orvane_memories", "memories", false, false},
    {"get_orvane_workspace_policy", "workspace_policy", false, false},
    {"list_orvane_social_automations", "automations", false, false},
    {"execute_orvane_action", "execute", true, false},
    {"browser.open", "browser", true, true},
    {"browser.inspect", "browser", true, true},
    {"browser.screenshot", "browser", true, true},
    {"browser.click", "browser", true, true},
    {"browser.type", "browser", true, true},
    {"browser.select", "browser", true, true},
    {"browser.scroll", "browser", true, true},
    {"browser.wait", "browser", true, true},
    {"browser.current_url", "browser", true, true},
    {"browser.handoff", "browser", true, true},
    {"browser.stop", "browser", true, true},
}};

inline constexpr int kRequiredToolCount = 14;
inline constexpr int kOptionalToolCount = 3;

} // namespace orvane::tools
