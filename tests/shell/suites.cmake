# Start-up, settings file and settings cipher.
crvp_add_test(tst_settings tst_settings.cpp readOnlyPath.h)
crvp_add_test(tst_startup tst_startup.cpp readOnlyPath.h)
crvp_add_test(tst_headerstate tst_headerstate.cpp)
