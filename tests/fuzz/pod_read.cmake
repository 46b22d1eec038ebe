kvd_fuzz(pod_read SOURCES pod_read_fuzz.cpp COVER pod/pod_read.cpp pod/pod_write.cpp)
