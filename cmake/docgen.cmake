# The docs' generator (docgen/): robustness_page, which writes
# docs/robustness.md from the robustness tests' rows and the page's prose
# (scripts/robustness.sh runs it), and its tests. Plain C++ over the
# standard library: it needs none of the program's code.

add_library(tallop_docgen STATIC ${CMAKE_SOURCE_DIR}/docgen/robustness_page.cpp)
target_include_directories(tallop_docgen PUBLIC ${CMAKE_SOURCE_DIR}/docgen)
add_executable(robustness_page ${CMAKE_SOURCE_DIR}/docgen/main.cpp)
target_link_libraries(robustness_page PRIVATE tallop_docgen)

if(GTest_FOUND)
  foreach(bits 16 32)
    tallop_test(test_robustness_page BITS ${bits} LIBRARIES tallop_docgen)
  endforeach()
endif()
