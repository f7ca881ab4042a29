# Port availability check shared by the server tabs (Qt Core only). Included
# by src/ui/CMakeLists.txt; the tests include it themselves when the ui folder
# does not yet.
if(NOT TARGET orvalis_tab_common)
    add_library(orvalis_tab_common STATIC ${CMAKE_CURRENT_LIST_DIR}/tab_common.cpp
        ${CMAKE_CURRENT_LIST_DIR}/tab_common.h)
    set_target_properties(orvalis_tab_common PROPERTIES AUTOMOC ON)
    target_include_directories(orvalis_tab_common PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
    target_link_libraries(orvalis_tab_common PUBLIC Qt6::Core orvalis_platform orvalis_log
        PRIVATE orvalis_net asio)
endif()
