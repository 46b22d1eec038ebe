# What calls pay: long texts, host writes, oversized pod texts, and the debt
# of processes that are removed or run by their parents.
kvd_test(kernel_charge_test SOURCES charge_test.cpp)
