target_sources(crvp_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/dataModul_groups.cpp
)
target_sources(crvp_gui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/groupTreeView.cpp ${CMAKE_CURRENT_LIST_DIR}/groupTreeView.h
    ${CMAKE_CURRENT_LIST_DIR}/groupCommands.cpp ${CMAKE_CURRENT_LIST_DIR}/groupCommands.h
)
