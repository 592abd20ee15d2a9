target_sources(crvp_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/dataModul_lists.cpp
)
target_sources(crvp_gui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/filterCommands.cpp ${CMAKE_CURRENT_LIST_DIR}/filterCommands.h
)
