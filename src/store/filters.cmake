target_sources(crvp_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/dataModul_lists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/contactFilter.cpp ${CMAKE_CURRENT_LIST_DIR}/contactFilter.h
    ${CMAKE_CURRENT_LIST_DIR}/searchIndex.cpp ${CMAKE_CURRENT_LIST_DIR}/searchIndex.h
)
target_sources(crvp_gui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/filterCommands.cpp ${CMAKE_CURRENT_LIST_DIR}/filterCommands.h
    ${CMAKE_CURRENT_LIST_DIR}/groupFilterForm.cpp ${CMAKE_CURRENT_LIST_DIR}/groupFilterForm.h
    ${CMAKE_CURRENT_LIST_DIR}/groupFilterForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/setTmpFilterForm.cpp ${CMAKE_CURRENT_LIST_DIR}/setTmpFilterForm.h
    ${CMAKE_CURRENT_LIST_DIR}/setTmpFilterForm.ui
)
