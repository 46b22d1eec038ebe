kvd_fuzz(tokenoid SOURCES tokenoid_fuzz.cpp COVER kernel/api_tokenoid.cpp)
