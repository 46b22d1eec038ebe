# The helpers of the codec tests (pod_*_test), compiled once.
kvd_test_support(kvd_pod_test_util SOURCES pod_test_util.cpp)
