kvd_fuzz(fetched_buffer SOURCES fetched_buffer_fuzz.cpp
  COVER pdisk/fetched_buffer.cpp pod/pod_read.cpp)
