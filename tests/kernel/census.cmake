# Every function a process reaches, called with its worst legal arguments
# from a sandboxed process: each is charged for what it does.
kvd_test(kernel_census_test SOURCES census_test.cpp)
