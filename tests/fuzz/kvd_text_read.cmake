kvd_fuzz(kvd_text_read SOURCES kvd_text_read_fuzz.cpp COVER pdisk/kvd_text.cpp pdisk/path.cpp)
