# Every function a process reaches, called with its worst legal arguments
# from a sandboxed process: each is charged for what it does.
kvd_test(kernel_census_test SOURCES census_test.cpp)
# A sandboxed child loops a call of each family while the root stamps its
# frames: nine in ten are short and none is long.
kvd_test(kernel_census_frames_test SOURCES census_frames_test.cpp)
