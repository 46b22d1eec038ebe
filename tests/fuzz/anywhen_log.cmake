kvd_fuzz(anywhen_log SOURCES anywhen_log_fuzz.cpp COVER anywhen RUNS 20000)
