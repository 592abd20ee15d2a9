target_sources(crvp_core PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/dataModul_groups.cpp
)
target_sources(crvp_gui PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/groupTreeView.cpp ${CMAKE_CURRENT_LIST_DIR}/groupTreeView.h
    ${CMAKE_CURRENT_LIST_DIR}/groupForm.cpp ${CMAKE_CURRENT_LIST_DIR}/groupForm.h
    ${CMAKE_CURRENT_LIST_DIR}/groupForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/treeitemForm.cpp ${CMAKE_CURRENT_LIST_DIR}/treeitemForm.h
    ${CMAKE_CURRENT_LIST_DIR}/treeitemForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/groupsPage.cpp ${CMAKE_CURRENT_LIST_DIR}/groupsPage.h
    ${CMAKE_CURRENT_LIST_DIR}/groupsPage.ui
    ${CMAKE_CURRENT_LIST_DIR}/../shell/preferencesForm.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../shell/preferencesForm.h
    ${CMAKE_CURRENT_LIST_DIR}/../shell/preferencesForm.ui
    ${CMAKE_CURRENT_LIST_DIR}/groupCommands.cpp ${CMAKE_CURRENT_LIST_DIR}/groupCommands.h
)
