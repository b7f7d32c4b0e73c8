# The loopback tool server and the data back end it routes to (kept in their own file so the
# tool bridge's owner can grow them without touching the library's list).
target_sources(orvane_mirror PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/mirrortoolserver.cpp ${CMAKE_CURRENT_LIST_DIR}/mirrortoolserver.h
    ${CMAKE_CURRENT_LIST_DIR}/toolserverbackends.h
    ${CMAKE_CURRENT_LIST_DIR}/toolserverstorebackend.cpp ${CMAKE_CURRENT_LIST_DIR}/toolserverstorebackend.h)
target_link_libraries(orvane_mirror PUBLIC Qt6::Network)
