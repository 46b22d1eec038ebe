# PNG buffers and fetched-buffer decoding: unit tests, and a check against
# Pillow, ImageMagick and pngcheck through a small driver.
kvd_test(png_buffer_test SOURCES png_buffer_test.cpp fetched_buffer_test.cpp)

add_executable(png_tool ${KVD_TEST_DIR}/png_tool.cpp)
target_compile_options(png_tool PRIVATE ${KVD_WARNINGS})
target_include_directories(png_tool PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(png_tool PRIVATE kvd_all)
add_test(NAME png_reference
  COMMAND ${KVD_PYTHON} ${KVD_TEST_DIR}/png_check.py $<TARGET_FILE:png_tool>)

# A host without a usable LodePNG: png_buffer.cpp built again to load a
# library that is missing, or one that lacks LodePNG's calls (zlib's).
foreach(case missing incomplete)
  kvd_test(png_${case}_lodepng_test SOURCES png_unavailable_test.cpp ../../pod/png_buffer.cpp)
endforeach()
target_compile_definitions(png_missing_lodepng_test PRIVATE
  KVD_LODEPNG_LIBRARY="libkvd_no_such_lodepng.so.0"
  KVD_EXPECTED_LOG="libkvd_no_such_lodepng.so.0 could not be loaded")
target_compile_definitions(png_incomplete_lodepng_test PRIVATE
  KVD_LODEPNG_LIBRARY="libz.so.1"
  KVD_EXPECTED_LOG="libz.so.1 has no _Z18lodepng_state_initP12LodePNGState")
