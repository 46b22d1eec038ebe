kvd_test(pod_charge_test SOURCES pod_charge_test.cpp LIBS kvd_pod_test_util)
