kvd_fuzz(kernel_startup_files SOURCES kernel_startup_files_fuzz.cpp
  COVER kernel/settings.cpp kernel/startup.cpp)
