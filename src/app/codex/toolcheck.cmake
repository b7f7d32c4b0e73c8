# The check that the agent session has loaded the tool bridge's tools.
target_sources(orvane_codex PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/orvanetoolcheck.cpp ${CMAKE_CURRENT_LIST_DIR}/orvanetoolcheck.h)
