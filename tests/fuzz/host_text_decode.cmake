kvd_fuzz(host_text_decode SOURCES host_text_decode_fuzz.cpp COVER pod/host_text.cpp)
