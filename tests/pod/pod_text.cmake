kvd_test(pod_text_test SOURCES pod_text_test.cpp LIBS kvd_pod_test_util)
