kvd_test(pod_binary_test SOURCES pod_binary_test.cpp LIBS kvd_pod_test_util)
